# Installs the component COMPONENT of build folder BUILD into a fresh
# staging folder STAGE (as DESTDIR, with the prefix /usr) and checks that
# exactly the expected files arrived: FILES is a list of
# "path inside STAGE=built file" pairs, and each installed file must equal
# its built one.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
                        ${CMAKE_COMMAND} --install ${BUILD} --component ${COMPONENT} --prefix /usr
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing the ${COMPONENT} component into ${STAGE} failed")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT installed)
set(expected "")
foreach(pair ${FILES})
  string(REGEX MATCH "^([^=]+)=(.+)$" _ "${pair}")
  list(APPEND expected ${CMAKE_MATCH_1})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${CMAKE_MATCH_2}
                          ${STAGE}/${CMAKE_MATCH_1} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "the installed ${CMAKE_MATCH_1} differs from ${CMAKE_MATCH_2}")
  endif()
endforeach()
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "the ${COMPONENT} component installed [${installed}], expected [${expected}]")
endif()
message(STATUS "installed ${installed}")

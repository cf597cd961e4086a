# Installs one component of build folder BUILD into a fresh staging folder
# STAGE (as DESTDIR, with the prefix /usr) and checks that exactly the
# expected files arrived, each the same bytes as the file that was built.
#   COMPONENT  the install component (clap, vst3, ...)
#   INSTALLED  comma-separated paths relative to STAGE, e.g.
#              usr/lib/clap/Tarnwhistle.clap
#   BUILT      comma-separated built files, in the same order
# Keeps the staged files (other tests may use them).
foreach(var BUILD STAGE COMPONENT INSTALLED BUILT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install.cmake: ${var} is not set")
  endif()
endforeach()
string(REPLACE "," ";" expected "${INSTALLED}")
string(REPLACE "," ";" built "${BUILT}")

file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
                        ${CMAKE_COMMAND} --install ${BUILD} --component ${COMPONENT} --prefix /usr
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing the ${COMPONENT} component into ${STAGE} failed")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "the ${COMPONENT} component installed [${installed}], expected [${expected}]")
endif()
string(REPLACE "," ";" expected "${INSTALLED}")  # in the order of BUILT again
foreach(file source IN ZIP_LISTS expected built)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${source} ${STAGE}/${file}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "the installed ${file} differs from ${source}")
  endif()
  message(STATUS "installed ${file}")
endforeach()

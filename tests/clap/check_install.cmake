# Installs the clap component of build folder BUILD into a fresh staging
# folder STAGE (as DESTDIR, with the prefix /usr) and checks that exactly
# the built module arrived, in the folder EXPECTED_DIR (inside STAGE).
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
                        ${CMAKE_COMMAND} --install ${BUILD} --component clap --prefix /usr
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing the clap component into ${STAGE} failed")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
if(NOT installed STREQUAL "${EXPECTED_DIR}/Tarnwhistle.clap")
  message(FATAL_ERROR "the clap component installed [${installed}], "
                      "expected [${EXPECTED_DIR}/Tarnwhistle.clap]")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${MODULE}
                        ${STAGE}/${EXPECTED_DIR}/Tarnwhistle.clap RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the installed module differs from ${MODULE}")
endif()
message(STATUS "installed ${EXPECTED_DIR}/Tarnwhistle.clap")

# Installs the lv2 component of build folder BUILD into a fresh staging
# folder STAGE (as DESTDIR, with the prefix /usr), as a packager would.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
                        ${CMAKE_COMMAND} --install ${BUILD} --component lv2 --prefix /usr
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing the LV2 bundle into ${STAGE} failed")
endif()

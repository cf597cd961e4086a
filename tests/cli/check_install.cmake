# cmake --install of the program's component into a staging folder
# (DESTDIR and a prefix, as a packager does), then the installed program
# finds the installed plug-in through VST_PATH and loads it.
#   -DBUILD=<build folder> -DSTAGE=<scratch folder> -DVST_DIR=<TW_VST_INSTALL_DIR>
#   [-DEMULATOR=<command that runs the target's programs, cross builds>]
file(REMOVE_RECURSE "${STAGE}")
set(prefix "${STAGE}/prefix")
set(ENV{DESTDIR} "${STAGE}/dest")
# Only the cli component: it brings the plug-in the program needs.
foreach(component cli)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                          --component ${component}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --component ${component} failed:\n${out}")
  endif()
endforeach()

if(IS_ABSOLUTE "${VST_DIR}")
  set(vst "${STAGE}/dest${VST_DIR}")
else()
  set(vst "${STAGE}/dest${prefix}/${VST_DIR}")
endif()
set(program "${STAGE}/dest${prefix}/bin/tarnwhistle")
foreach(file "${vst}/Tarnwhistle.so" "${program}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -E env "VST_PATH=${vst}" ${EMULATOR} "${program}" info
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "plug-in +${vst}/Tarnwhistle.so\n")
  message(FATAL_ERROR "the installed program did not load the installed plug-in (${rc}):\n${out}${err}")
endif()
file(REMOVE_RECURSE "${STAGE}")

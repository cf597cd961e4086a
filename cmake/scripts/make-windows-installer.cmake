# Makes the Windows installer of one build from its zip archive, so that the
# installer holds the very files the archive holds (cmake/windows-installer.nsi).
#   ARCHIVE   the build's zip archive (its one top folder is NAME)
#   NAME      the archive's name without .zip
#   VERSION, ARCH (win32 or win64)
#   NSI       the installer's script
#   OUTPUT    the installer to write
#   UNZIP, MAKENSIS   the programs
# The same archive gives the same installer, wherever it is unpacked:
# makensis stores no file times (SetDateSave off) and no source paths, and
# the time stamp in the installer's PE header is the one of the prebuilt
# stub Debian's nsis ships, not the clock's.
cmake_minimum_required(VERSION 3.25)

foreach(var ARCHIVE NAME VERSION ARCH NSI OUTPUT UNZIP MAKENSIS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make-windows-installer.cmake: ${var} is not set")
  endif()
endforeach()

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(stage "${out_dir}/installer-stage-${ARCH}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
execute_process(COMMAND "${UNZIP}" -q "${ARCHIVE}" -d "${stage}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make-windows-installer.cmake: cannot unpack ${ARCHIVE}")
endif()

file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${MAKENSIS}" -V2 -NOCD "-DVERSION=${VERSION}" "-DARCH=${ARCH}"
                        "-DFILES=${stage}/${NAME}" "-DOUTFILE=${OUTPUT}" "${NSI}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make-windows-installer.cmake: makensis failed (${rc})")
endif()
file(REMOVE_RECURSE "${stage}")
message(STATUS "wrote ${OUTPUT}")

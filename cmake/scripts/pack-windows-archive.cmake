# Packs one Windows build into a zip archive that gives the same bytes for
# the same sources on any machine: sorted entries, every file 0644 with the
# time SOURCE_DATE_EPOCH (else the time of the last commit), no extra fields
# (no owner, no second time stamp), no folder entries.
#   DLL      the built plug-in
#   CLAP     optional: the built CLAP plug-in (64-bit), packed as Tarnwhistle.clap
#   VST3, VST3_INFO  optional: the built VST 3 module (64-bit) and its
#            moduleinfo.json, packed as the bundle Tarnwhistle.vst3
#            (Contents/x86_64-win/Tarnwhistle.vst3, Contents/Resources/)
#   STRIP    the cross toolchain's strip (symbols are no use to a host)
#   SOURCE   the source tree (docs/windows-readme.txt, LICENSE, docs/font-license.txt)
#   NAME     the archive's name without .zip, also its one top folder
#   OUTPUT   the archive to write
#   ZIP      the zip program
cmake_minimum_required(VERSION 3.25)

foreach(var DLL STRIP SOURCE NAME OUTPUT ZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pack-windows-archive.cmake: ${var} is not set")
  endif()
endforeach()

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${SOURCE}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)  # 1980-01-01, the earliest time a zip entry holds
  endif()
endif()

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(stage "${out_dir}/archive-stage")
set(top "${stage}/${NAME}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${top}")

execute_process(COMMAND "${STRIP}" --strip-unneeded -o "${top}/Tarnwhistle.dll" "${DLL}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pack-windows-archive.cmake: ${STRIP} failed on ${DLL}")
endif()
set(entries "${NAME}/LICENSE.txt" "${NAME}/README.txt" "${NAME}/Tarnwhistle.dll")
if(CLAP)
  execute_process(COMMAND "${STRIP}" --strip-unneeded -o "${top}/Tarnwhistle.clap" "${CLAP}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pack-windows-archive.cmake: ${STRIP} failed on ${CLAP}")
  endif()
  list(APPEND entries "${NAME}/Tarnwhistle.clap")
endif()
if(VST3)
  set(bundle "${NAME}/Tarnwhistle.vst3/Contents")
  file(MAKE_DIRECTORY "${stage}/${bundle}/x86_64-win" "${stage}/${bundle}/Resources")
  execute_process(COMMAND "${STRIP}" --strip-unneeded -o "${stage}/${bundle}/x86_64-win/Tarnwhistle.vst3"
                          "${VST3}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pack-windows-archive.cmake: ${STRIP} failed on ${VST3}")
  endif()
  file(COPY_FILE "${VST3_INFO}" "${stage}/${bundle}/Resources/moduleinfo.json")
  list(APPEND entries "${bundle}/Resources/moduleinfo.json" "${bundle}/x86_64-win/Tarnwhistle.vst3")
endif()
# Texts with Windows line ends, readable in any editor there: the archive's
# own README for Windows users, and the license.
# The 64-bit archive's plug-ins with an editor carry the typeface's license
# after the project's.
foreach(pair "docs/windows-readme.txt|README.txt" "LICENSE|LICENSE.txt")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ "${SOURCE}/${from}" text)
  if(to STREQUAL "LICENSE.txt" AND (CLAP OR VST3))
    file(READ "${SOURCE}/docs/font-license.txt" font_license)
    string(APPEND text "\n" "${font_license}")
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${top}/${to}" "${text}")
endforeach()

list(SORT entries)
foreach(entry IN LISTS entries)
  file(CHMOD "${stage}/${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND touch -d "@${epoch}" "${stage}/${entry}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pack-windows-archive.cmake: cannot set the time of ${entry}")
  endif()
endforeach()

file(REMOVE "${OUTPUT}")
# zip writes local time into its entries: UTC, so the time zone does not show.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 "${ZIP}" -X -D -q -9 "${OUTPUT}" ${entries}
                WORKING_DIRECTORY "${stage}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pack-windows-archive.cmake: zip failed (${rc})")
endif()
file(REMOVE_RECURSE "${stage}")
message(STATUS "wrote ${OUTPUT}")

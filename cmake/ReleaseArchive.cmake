# Windows builds: target `archive` packs the plug-in (and, 64-bit only, the
# CLAP build and the VST 3 bundle) with its README for Windows users
# (docs/windows-readme.txt) and the license into
# Tarnwhistle-<version>-win32.zip (or -win64.zip) in the build folder.
# Needs zip (Debian package zip).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(tw_archive_name Tarnwhistle-${PROJECT_VERSION}-win32)
else()
  set(tw_archive_name Tarnwhistle-${PROJECT_VERSION}-win64)
endif()
find_program(TW_ZIP zip)
if(NOT TW_ZIP)
  message(STATUS "zip not found: no target archive (install the Debian package zip)")
  return()
endif()
if(NOT CMAKE_STRIP)
  message(STATUS "no strip for the target: no target archive")
  return()
endif()

set(tw_archive ${PROJECT_BINARY_DIR}/${tw_archive_name}.zip)
set(tw_archive_clap "")
set(tw_archive_clap_target "")
if(TARGET tw_clap)
  set(tw_archive_clap -DCLAP=$<TARGET_FILE:tw_clap>)
  set(tw_archive_clap_target tw_clap)
endif()
set(tw_archive_vst3 "")
set(tw_archive_vst3_target "")
if(TARGET tw_vst3)
  set(tw_archive_vst3 -DVST3=$<TARGET_FILE:tw_vst3>
      -DVST3_INFO=${TW_VST3_BUNDLE}/Contents/Resources/moduleinfo.json)
  set(tw_archive_vst3_target tw_vst3 ${TW_VST3_BUNDLE}/Contents/Resources/moduleinfo.json)
endif()
add_custom_command(
  OUTPUT ${tw_archive}
  COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:tw_vst2_plugin> -DSTRIP=${CMAKE_STRIP} ${tw_archive_clap}
          ${tw_archive_vst3} -DSOURCE=${PROJECT_SOURCE_DIR} -DNAME=${tw_archive_name}
          -DOUTPUT=${tw_archive} -DZIP=${TW_ZIP} -P ${PROJECT_SOURCE_DIR}/cmake/scripts/pack-windows-archive.cmake
  DEPENDS tw_vst2_plugin ${tw_archive_clap_target} ${tw_archive_vst3_target} ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt
          ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/font-license.txt
          ${PROJECT_SOURCE_DIR}/cmake/scripts/pack-windows-archive.cmake
  COMMENT "Packing ${tw_archive_name}.zip")
add_custom_target(archive DEPENDS ${tw_archive})

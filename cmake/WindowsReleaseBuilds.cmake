# Linux builds: target `windows-archives` cross-builds the plug-in for 32-bit
# and 64-bit Windows (Release, plug-in only, in windows/win32 and
# windows/win64 below the build folder) and puts both zip archives into the
# build folder. Needs Debian's mingw-w64 compilers and zip. Target
# `windows-installers` makes an installer from each archive,
# Tarnwhistle-<version>-win32-setup.exe and -win64-setup.exe beside them
# (cmake/windows-installer.nsi; needs makensis, Debian package nsis, and
# unzip).
find_program(TW_MINGW32 i686-w64-mingw32-g++-posix)
find_program(TW_MINGW64 x86_64-w64-mingw32-g++-posix)
if(NOT TW_MINGW32 OR NOT TW_MINGW64)
  return()
endif()
include(ExternalProject)

set(tw_archives "")
foreach(arch win32 win64)
  if(arch STREQUAL "win32")
    set(toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake)
  else()
    set(toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-x86_64.cmake)
  endif()
  set(dir ${PROJECT_BINARY_DIR}/windows/${arch})
  ExternalProject_Add(
    tw_windows_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=Release
               -DTW_BUILD_TESTS=OFF -DTW_BUILD_TOOLS=OFF -DTW_BUILD_LV2=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${dir} --target archive
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    EXCLUDE_FROM_ALL ON
    STEP_TARGETS build)
  list(APPEND tw_archives ${dir}/Tarnwhistle-${PROJECT_VERSION}-${arch}.zip)
endforeach()
add_custom_target(windows-archives
  COMMAND ${CMAKE_COMMAND} -E copy ${tw_archives} ${PROJECT_BINARY_DIR}
  DEPENDS tw_windows_win32 tw_windows_win64
  COMMENT "Windows archives in ${PROJECT_BINARY_DIR}")

find_program(TW_MAKENSIS makensis)
find_program(TW_UNZIP unzip)
if(NOT TW_MAKENSIS OR NOT TW_UNZIP)
  message(STATUS "makensis or unzip not found: no target windows-installers (Debian packages nsis, unzip)")
  return()
endif()
# Made every time, like the archives they come from (the cross builds run
# every time too).
set(tw_installer_commands "")
foreach(arch win32 win64)
  set(name Tarnwhistle-${PROJECT_VERSION}-${arch})
  list(APPEND tw_installer_commands
       COMMAND ${CMAKE_COMMAND} -DARCHIVE=${PROJECT_BINARY_DIR}/${name}.zip -DNAME=${name}
               -DVERSION=${PROJECT_VERSION} -DARCH=${arch}
               -DNSI=${PROJECT_SOURCE_DIR}/cmake/windows-installer.nsi
               -DOUTPUT=${PROJECT_BINARY_DIR}/${name}-setup.exe -DUNZIP=${TW_UNZIP}
               -DMAKENSIS=${TW_MAKENSIS} -P ${PROJECT_SOURCE_DIR}/cmake/scripts/make-windows-installer.cmake)
endforeach()
add_custom_target(windows-installers ${tw_installer_commands}
  DEPENDS windows-archives
  COMMENT "Windows installers in ${PROJECT_BINARY_DIR}")

# Linux builds: target `windows-archives` cross-builds the plug-in for 32-bit
# and 64-bit Windows (Release, plug-in only, in windows/win32 and
# windows/win64 below the build folder) and puts both zip archives into the
# build folder. Needs Debian's mingw-w64 compilers and zip.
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

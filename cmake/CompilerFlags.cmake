# Flags for every target of the project, on the interface target
# tw_build_flags: the libraries at the bottom (tw_kernels, tw_dsp, tw_core,
# tw_vst2) link it PUBLIC, so everything built on them gets the flags, and
# third-party code built in this tree (GoogleTest in the cross builds) does
# not.
#
# The output is specified to the bit, so the compiler must not contract a
# multiply and an add into one fused operation, must not use fast-math
# reassociation, and on 32-bit x86 must use SSE2 scalar arithmetic instead of
# the x87 unit with its excess precision.
#
# The target processor, decided here once for the whole build (the code
# decides it once too, in platform/Architecture.h):
#   TW_ARCH_X86      x86, 32-bit or 64-bit (CMAKE_SIZEOF_VOID_P tells which)
#   TW_ARCH_AARCH64  64-bit ARM
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" tw_processor)
set(TW_ARCH_X86 OFF)
set(TW_ARCH_AARCH64 OFF)
if(tw_processor MATCHES "^(x86_64|amd64|i.86|x86)$")
  set(TW_ARCH_X86 ON)
elseif(tw_processor MATCHES "^(aarch64|arm64)$")
  set(TW_ARCH_AARCH64 ON)
else()
  message(FATAL_ERROR "Tarnwhistle builds for x86 and 64-bit ARM only, not for '${CMAKE_SYSTEM_PROCESSOR}'")
endif()

add_library(tw_build_flags INTERFACE)
target_compile_options(tw_build_flags INTERFACE -Wall -Wextra -ffp-contract=off -fno-fast-math)
if(TW_ARCH_X86 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(tw_build_flags INTERFACE -msse2 -mfpmath=sse)
endif()

if(TW_SANITIZE)
  string(REPLACE ";" "," tw_sanitizers "${TW_SANITIZE}")
  target_compile_options(tw_build_flags INTERFACE
                         -fsanitize=${tw_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tw_build_flags INTERFACE -fsanitize=${tw_sanitizers})
endif()

# Reproducible bytes: the same source gives the same files whatever folders
# the source and the build live in (the build folder's map comes last, so it
# wins where the build folder is inside the source folder), and PE files
# carry no link time.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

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
add_library(tw_build_flags INTERFACE)
target_compile_options(tw_build_flags INTERFACE -Wall -Wextra -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR
   (CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|x86_64|AMD64)$"))
  target_compile_options(tw_build_flags INTERFACE -msse2 -mfpmath=sse)
endif()

if(TW_SANITIZE)
  string(REPLACE ";" "," tw_sanitizers "${TW_SANITIZE}")
  target_compile_options(tw_build_flags INTERFACE
                         -fsanitize=${tw_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tw_build_flags INTERFACE -fsanitize=${tw_sanitizers})
endif()

# Flags shared by every target of the project.
#
# The output is specified to the bit, so the compiler must not contract a
# multiply and an add into one fused operation, must not use fast-math
# reassociation, and on 32-bit x86 must use SSE2 scalar arithmetic instead of
# the x87 unit with its excess precision.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(TW_TARGET_AARCH64 ON)  # 64-bit ARM: NEON instead of SSE2 and AVX2
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(TW_SANITIZE)
  string(REPLACE ";" "," tw_sanitizers "${TW_SANITIZE}")
  add_compile_options(-fsanitize=${tw_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${tw_sanitizers})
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

// The processor the code is compiled for, decided once. Every unit that
// depends on the architecture tests these three names (always defined, 0 or
// 1) and nothing else:
//
//   TW_ARCH_X86      any x86 processor, 32-bit or 64-bit (SSE2, AVX2 paths)
//   TW_ARCH_X86_64   64-bit x86 (16 vector registers; the 64-bit layouts)
//   TW_ARCH_AARCH64  64-bit ARM (the NEON path)
//
// The build decides the same once too: cmake/CompilerFlags.cmake sets the
// CMake variables TW_ARCH_X86 and TW_ARCH_AARCH64.
#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#define TW_ARCH_X86 1
#define TW_ARCH_X86_64 1
#define TW_ARCH_AARCH64 0
#elif defined(__i386__) || defined(_M_IX86)
#define TW_ARCH_X86 1
#define TW_ARCH_X86_64 0
#define TW_ARCH_AARCH64 0
#elif defined(__aarch64__) || defined(_M_ARM64)
#define TW_ARCH_X86 0
#define TW_ARCH_X86_64 0
#define TW_ARCH_AARCH64 1
#else
#error "Tarnwhistle builds for x86 (32-bit and 64-bit) and 64-bit ARM only"
#endif

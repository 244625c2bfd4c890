#pragma once

// The label of the processor the program is built for, as the begin-scan line names it. zav-scan is built
// with the scanner, for the same processor, so it expects the same label. Free of JUCE for zav-scan's sake.
namespace zav
{
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* architectureLabel = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr const char* architectureLabel = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr const char* architectureLabel = "x86";
#elif defined(__arm__)
inline constexpr const char* architectureLabel = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr const char* architectureLabel = "riscv64";
#elif defined(__powerpc64__)
inline constexpr const char* architectureLabel = "ppc64";
#else
inline constexpr const char* architectureLabel = "unknown";
#endif
} // namespace zav

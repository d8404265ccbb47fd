// What the processor the process runs on can do, asked of it once: each
// vector road (the key check's walk and rows, the JSON writer) takes the
// widest one it has, and all of them ask here.
#pragma once

namespace qx::types::cpu {

#if defined(__x86_64__) || defined(__i386__)
inline bool has_ssse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

inline bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// AVX-512's byte compares and masks.
inline bool has_avx512bw() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has;
}

// Those, and the 256-bit forms and conflict detection the walk's lanes use.
inline bool has_avx512vl_cd() {
  static const bool has = has_avx512bw() && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512cd");
  return has;
}

// Those, and the byte compress.
inline bool has_avx512vbmi2() {
  static const bool has = has_avx512bw() && __builtin_cpu_supports("avx512vbmi2");
  return has;
}
#endif

}  // namespace qx::types::cpu

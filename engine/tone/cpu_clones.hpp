#pragma once
// A shipped binary cannot assume the build machine's CPU: a hot loop marked QUAV_CPU_CLONES is
// built twice, and the loader picks the AVX2/FMA copy where the CPU has it. The sanitizers'
// builds keep the one generic copy.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define QUAV_CPU_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QUAV_CPU_CLONES
#endif

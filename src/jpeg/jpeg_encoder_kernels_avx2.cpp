// The encoder kernels compiled for processors with AVX2.
#include "jpeg/jpeg_encoder_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
// Builds the shared loops again in a separate namespace, so both sets link together;
// AvailableEncoderKernels offers this one only after HaveAvx2 succeeds.
#define KERNEL_NS avx2
#define KERNEL_AVX2 1
#define KERNEL_NAME "avx2"
#include "jpeg/jpeg_encoder_kernels.inc"
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif

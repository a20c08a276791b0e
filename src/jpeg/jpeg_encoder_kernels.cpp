// The portable encoder kernels and the choice of kernel set.
#include "jpeg/jpeg_encoder_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define KERNEL_NS portable
#define KERNEL_AVX2 0
#define KERNEL_NAME "portable"
#include "jpeg/jpeg_encoder_kernels.inc"
#undef KERNEL_NS
#undef KERNEL_NAME
#undef KERNEL_AVX2

namespace velk {

#if defined(__x86_64__) || defined(__i386__)
namespace avx2 {
extern const EncoderKernels kKernels;
}
// Checked at run time, since AVX2 instructions fault on a processor that lacks them.
static bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

// Fills `out` from slowest to fastest, an order Fastest relies on; with `max` of 1 only the
// portable set is returned.
int AvailableEncoderKernels(const EncoderKernels **out, int max) {
    int n = 0;
    if (n < max) out[n++] = &portable::kKernels;
#if defined(__x86_64__) || defined(__i386__)
    if (n < max && HaveAvx2()) out[n++] = &avx2::kKernels;
#endif
    return n;
}

namespace {
const EncoderKernels *Fastest() {
    static const EncoderKernels *fastest = [] {
        const EncoderKernels *sets[4];
        int n = AvailableEncoderKernels(sets, 4);
        // The last set is the fastest: with AVX2 n is 2 and sets[1] is taken, otherwise sets[0].
        return sets[n - 1];
    }();
    return fastest;
}
// Null means Fastest decides; the set is not copied, so it must outlive its use.
const EncoderKernels *g_chosen_kernels = nullptr;
}  // namespace

const EncoderKernels &SelectEncoderKernels() {
    return g_chosen_kernels ? *g_chosen_kernels : *Fastest();
}

void UseEncoderKernels(const EncoderKernels *kernels) { g_chosen_kernels = kernels; }

}  // namespace velk

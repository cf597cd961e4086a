#include <algorithm>

#include "kernels/KernelBank.h"

namespace tw {

// Not written yet: the kernel-bank work replaces this with the morph.
void buildKernelTable(const float*, float* kernels, int32_t firLength) {
  std::fill(kernels, kernels + kNumKernelSteps * firLength, 0.0f);
}

}  // namespace tw

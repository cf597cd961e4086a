#include <algorithm>

#include "kernels/KernelBank.h"

namespace tw {

// Not designed yet: the kernel-bank work replaces this with the five
// built-in responses. Until then every response is silent.
void fillResponses(float* responses) { std::fill(responses, responses + kResponsesSize, 0.0f); }

}  // namespace tw

// Creation of one effect instance for a host, as the entry points do it.
#pragma once

#include "vst2/vst2.h"

namespace tw {

// Asks the host for its interface version (a 0 answer means an unusable
// host), then creates one LevelConvolver. Returns its descriptor, or null
// when the host is unusable or any allocation fails. Never throws.
vst2::AEffect* createEffect(vst2::HostCallback host) noexcept;

}  // namespace tw

// The LV2 plug-in: one descriptor, whose instances each hold one
// tw::EffectCore.
#pragma once

#include <lv2/core/lv2.h>

namespace tw::lv2 {

// The descriptor of the bundle's one plug-in, URI TW_LV2_URI. [any thread]
const LV2_Descriptor& pluginDescriptor();

}  // namespace tw::lv2

// The library's only export: index 0 is the one plug-in of the bundle.
#include <cstdint>

#include "lv2/Plugin.h"

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &tw::lv2::pluginDescriptor() : nullptr;
}

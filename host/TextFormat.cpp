#include "host/TextFormat.h"

#include <cstring>

namespace vst2 {

// Not written yet: the parameter-text work replaces this with the real
// eight-character formatting. Until then every value reads as "?".
void formatFloat8(float, char* text) { std::memcpy(text, "?", 2); }

}  // namespace vst2

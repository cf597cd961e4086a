#include "plugin/CreateEffect.h"

#include <new>

#include "plugin/LevelConvolver.h"

namespace tw {

vst2::AEffect* createEffect(vst2::HostCallback host) noexcept {
  if (!host) return nullptr;
  if (host(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  try {
    auto* effect = new (std::nothrow) LevelConvolver(host);
    if (!effect) return nullptr;
    if (!effect->isValid()) {
      delete effect;  // a history buffer is missing: no such instance reaches a host
      return nullptr;
    }
    return effect->getAeffect();
  } catch (...) {
    return nullptr;  // nothing may unwind into the host
  }
}

}  // namespace tw

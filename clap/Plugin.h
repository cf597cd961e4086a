// The CLAP plug-in: one descriptor, and instances over tw::EffectCore.
#pragma once

#include "clap/Abi.h"
#include "core/Parameters.h"

namespace tw::clap {

// The plug-in's identity. The id is stored by hosts in their sessions: it
// never changes.
inline constexpr char kPluginId[] = "net.tarnwhistle.level-convolver";

// The stable parameter ids, from the core's parameter table.
inline constexpr Id kParamIdSens = kParameters[kParamSens].clapId;
inline constexpr Id kParamIdOutVol = kParameters[kParamOutVol].clapId;

const PluginDescriptor& pluginDescriptor();

// [main thread] A new instance for host, or null when host is unusable or
// memory runs out. The host calls its init before anything else and its
// destroy at the end.
const Plugin* createPlugin(const Host* host);

}  // namespace tw::clap

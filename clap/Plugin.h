// The CLAP plug-in: one descriptor, and instances over tw::EffectCore.
#pragma once

#include "clap/Abi.h"

namespace tw::clap {

// The plug-in's identity. The id is stored by hosts in their sessions: it
// never changes.
inline constexpr char kPluginId[] = "net.tarnwhistle.level-convolver";

// The stable parameter ids: the parameter indices of every other build.
inline constexpr Id kParamIdSens = 0;
inline constexpr Id kParamIdOutVol = 1;

const PluginDescriptor& pluginDescriptor();

// [main thread] A new instance for host, or null when host is unusable or
// memory runs out. The host calls its init before anything else and its
// destroy at the end.
const Plugin* createPlugin(const Host* host);

}  // namespace tw::clap

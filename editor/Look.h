// The editor's colours, type sizes and where its parts sit, at scale 1 in
// logical pixels. The view multiplies every length by the host's content
// scale.
#pragma once

#include <cstdint>

#include "editor/Painter.h"

namespace tw::editor::look {

constexpr Colour kBackground = 0xff1e1f22u;
constexpr Colour kPanel = 0xff25262au;
constexpr Colour kGrid = 0xff34363bu;
constexpr Colour kFrame = 0xff45474du;
constexpr Colour kText = 0xffd0d0d0u;
constexpr Colour kDimText = 0xff8d9096u;
constexpr Colour kAccent = 0xfff0a030u;     // everything live
constexpr Colour kReference = 0xff58a6e0u;  // reference curves and the envelope
constexpr Colour kClip = 0xffe0483eu;       // clipping only
constexpr Colour kKnobBody = 0xff303237u;
constexpr Colour kTrack = 0xff3d3f45u;

constexpr float kTitleSize = 15.0f;
constexpr float kValueSize = 13.0f;
constexpr float kLabelSize = 12.0f;
constexpr float kTickSize = 10.5f;

// Meter scale, dBFS.
constexpr double kMeterFloorDb = -60.0, kMeterTopDb = 12.0;
// The level map's and the step trace's envelope axis, dBFS.
constexpr double kMapFloorDb = -60.0, kMapTopDb = 0.0;
// The response plot's gain axis, dB.
constexpr double kResponseFloorDb = -48.0, kResponseTopDb = 12.0;
constexpr double kResponseLowestHz = 20.0;

// Knob sweep: 270 degrees from lower left to lower right, clockwise.
constexpr float kKnobStart = -2.35619449f, kKnobEnd = 2.35619449f;

}  // namespace tw::editor::look

// The plug-in's small live picture for hosts with an inline display (a
// mixer strip): the editor's inline drawing of the step trace, rendered on
// the host's request into a buffer the plug-in owns. The audio thread only
// asks the host for a redraw, about 30 times a second, through the host's
// queue_draw feature; without that feature nothing is asked.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>
#include <vector>

#include "editor/EditorView.h"

namespace tw {
class EffectCore;
}

namespace tw::lv2 {

// The extension's interface and the host's feature.
inline constexpr char kInlineDisplayInterface[] =
    "http://harrisonconsoles.com/lv2/inlinedisplay#interface";
inline constexpr char kInlineDisplayQueueDraw[] =
    "http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw";

struct InlineDisplaySurface {  // the host reads ARGB32 rows from data
  unsigned char* data;
  int width;
  int height;
  int stride;  // bytes a row
};

struct InlineDisplayQueueDraw {
  void* handle;
  void (*queueDraw)(void* handle);
};

struct InlineDisplayInterface {
  InlineDisplaySurface* (*render)(LV2_Handle instance, uint32_t maxWidth, uint32_t maxHeight);
};

class InlineDisplay {
 public:
  // [setup] Takes the host's queue_draw from the plug-in's features.
  void takeFeatures(const LV2_Feature* const* features);
  // [audio] frames frames ran at rate: asks for a redraw every 1/30 s.
  // Allocates nothing, and calls the host only when it gave the feature.
  void ran(uint32_t frames, float rate);
  // [host's UI thread] The picture of core's latest published state, at
  // most maxWidth x maxHeight; the buffer stays valid until the next render
  // or the instance's end.
  InlineDisplaySurface* render(const EffectCore& core, uint32_t maxWidth, uint32_t maxHeight);

  // The extension's table for extension_data, calling inlineDisplayOf.
  static const InlineDisplayInterface* extension();

 private:
  const InlineDisplayQueueDraw* queueDraw = nullptr;
  double framesSinceDraw = 0.0;  // [audio]
  std::vector<uint32_t> pixels;  // [UI]
  editor::StepHistory history;   // [UI]
  InlineDisplaySurface surface{};
};

// [any] The inline display and the effect of an instance (lv2/Plugin.cpp).
InlineDisplay& inlineDisplayOf(LV2_Handle instance);
const EffectCore& effectOf(LV2_Handle instance);

}  // namespace tw::lv2

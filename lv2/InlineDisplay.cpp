// The inline display: the editor's inline picture of the step trace, drawn on
// the host's UI thread; the audio thread only asks for it.
#include "lv2/InlineDisplay.h"

#include <cstring>

#include "core/EffectCore.h"
#include "core/Parameters.h"

namespace tw::lv2 {

namespace {

constexpr double kDrawsPerSecond = 30.0;

InlineDisplaySurface* renderInstance(LV2_Handle instance, uint32_t maxWidth, uint32_t maxHeight) {
  return inlineDisplayOf(instance).render(effectOf(instance), maxWidth, maxHeight);
}

const InlineDisplayInterface kInterface{renderInstance};

}  // namespace

void InlineDisplay::takeFeatures(const LV2_Feature* const* features) {
  for (int i = 0; features && features[i]; ++i) {
    if (std::strcmp(features[i]->URI, kInlineDisplayQueueDraw) == 0) {
      queueDraw = static_cast<const InlineDisplayQueueDraw*>(features[i]->data);
    }
  }
}

void InlineDisplay::ran(uint32_t frames, float rate) {
  if (!queueDraw || !queueDraw->queueDraw) return;
  // One request at most per call; the frames past a period count towards
  // the next, so the rate holds whatever the block size.
  const double period = rate / kDrawsPerSecond;
  framesSinceDraw += frames;
  if (framesSinceDraw >= period) {
    framesSinceDraw -= period;
    if (framesSinceDraw >= period) framesSinceDraw = 0.0;
    queueDraw->queueDraw(queueDraw->handle);
  }
}

InlineDisplaySurface* InlineDisplay::render(const EffectCore& core, uint32_t maxWidth,
                                            uint32_t maxHeight) {
  if (maxWidth == 0 || maxHeight == 0 || maxWidth > 4096 || maxHeight > 4096) return nullptr;
  const int32_t width = static_cast<int32_t>(maxWidth);
  int32_t height = editor::inlineHeightFor(width);
  if (height > static_cast<int32_t>(maxHeight)) height = static_cast<int32_t>(maxHeight);
  if (height < 1) height = 1;
  const LiveSnapshot live = core.live();
  history.push(live);
  pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  editor::Canvas canvas{pixels.data(), width, height, width};
  const editor::EditorState state{core.getParameter(kParamSens), core.getParameter(kParamOutVol),
                                  core.sampleRate(), live};
  editor::paintInline(canvas, state, history);
  surface = {reinterpret_cast<unsigned char*>(pixels.data()), width, height, width * 4};
  return &surface;
}

const InlineDisplayInterface* InlineDisplay::extension() { return &kInterface; }

}  // namespace tw::lv2

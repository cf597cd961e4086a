// The LV2 editor: a UI binary of its own in the bundle (ui:X11UI), embedded
// in the host's parent window. It knows the plug-in only through the ports:
// the host tells it the control values and the meter outputs (port_event,
// which the bundle's description asks for), and it writes the controls
// through write_function, framed by the host's touch feature where offered
// (a gesture's begin and end). The host's idle calls run it.
//
// Threads: every call comes on the host's UI thread.
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Meters.h"
#include "core/Parameters.h"
#include "editor/window/EditorWindow.h"
#include "lv2/Ports.h"

namespace tw::lv2 {
namespace {

// The meter outputs the editor shows (core/Meters.h), by their ports.
constexpr uint32_t meterPort(int32_t meter) { return meterParameter(meter).lv2Port; }
static_assert(meterPort(kNumMeters - 1) == meterPort(0) + kNumMeters - 1);

// What a host gives when it says nothing about the session's rate.
constexpr double kFallbackRate = 48000.0;

class Ui final : editor::StateSource, editor::EditHandler {
 public:
  Ui(LV2UI_Write_Function writeFunction, LV2UI_Controller controller)
      : write(writeFunction), host(controller), window(*this, *this) {
    values[kParamSens] = kParameters[kParamSens].defaultValue;
    values[kParamOutVol] = kParameters[kParamOutVol].defaultValue;
    for (int32_t m = 0; m < kNumMeters; ++m) meters[m] = meterParameter(m).minValue;
  }

  bool open(const LV2_Feature* const* features, LV2UI_Widget* widget) {
    void* parent = nullptr;
    const LV2UI_Resize* resize = nullptr;
    const LV2_Options_Option* options = nullptr;
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features && features[i]; ++i) {
      const char* uri = features[i]->URI;
      void* data = features[i]->data;
      if (std::strcmp(uri, LV2_UI__parent) == 0) parent = data;
      if (std::strcmp(uri, LV2_UI__resize) == 0) resize = static_cast<const LV2UI_Resize*>(data);
      if (std::strcmp(uri, LV2_UI__touch) == 0) touch = static_cast<const LV2UI_Touch*>(data);
      if (std::strcmp(uri, LV2_OPTIONS__options) == 0) {
        options = static_cast<const LV2_Options_Option*>(data);
      }
      if (std::strcmp(uri, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(data);
    }
    if (!parent || !write) return false;
    if (options && map && map->map) {
      const LV2_URID rateKey = map->map(map->handle, LV2_PARAMETERS__sampleRate);
      const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
      const LV2_URID doubleType = map->map(map->handle, LV2_ATOM__Double);
      for (const LV2_Options_Option* o = options; o->key != 0 || o->value; ++o) {
        if (o->key != rateKey || !o->value) continue;
        if (o->type == floatType && o->size == sizeof(float)) {
          rate = *static_cast<const float*>(o->value);
        } else if (o->type == doubleType && o->size == sizeof(double)) {
          rate = *static_cast<const double*>(o->value);
        }
      }
    }
    if (!window.open(reinterpret_cast<uintptr_t>(parent))) return false;
    *widget = reinterpret_cast<LV2UI_Widget>(window.nativeHandle());
    if (resize && resize->ui_resize) {
      resize->ui_resize(resize->handle, window.view().width(), window.view().height());
    }
    window.refresh();
    return true;
  }

  // Control values and meters, one float each.
  void portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    if (format != 0 || size != sizeof(float) || !buffer) return;
    float value;
    std::memcpy(&value, buffer, sizeof value);
    if (port >= kFirstControlPort && port < kFirstControlPort + kNumParams) {
      values[port - kFirstControlPort] = value;
      return;
    }
    if (port >= meterPort(0) && port <= meterPort(kNumMeters - 1)) {
      meters[port - meterPort(0)] = value;
      metersSeen = true;
    }
  }

  // The host's idle call: events at once, the picture about 30 times a
  // second however often the host calls.
  int idle() {
    window.handleEvents();
    const auto now = std::chrono::steady_clock::now();
    if (now - lastRefresh >= std::chrono::milliseconds(editor::EditorWindow::kRefreshMs)) {
      lastRefresh = now;
      window.refresh();
    }
    return 0;
  }

 private:
  LV2UI_Write_Function write;
  LV2UI_Controller host;
  const LV2UI_Touch* touch = nullptr;
  editor::EditorWindow window;
  float values[kNumParams];
  float meters[kNumMeters];  // in the meters' units: dBFS, or a step
  bool metersSeen = false;
  uint32_t refreshes = 0;
  double rate = kFallbackRate;
  std::chrono::steady_clock::time_point lastRefresh{};

  static float linearOf(float db) {
    return db <= kLiveFloorDb ? 0.0f : std::pow(10.0f, db / 20.0f);
  }

  // The trace moves on every refresh once the plug-in has sent meters: a
  // host may send a port only when it changes.
  editor::EditorState editorState() override {
    LiveSnapshot live{};
    if (metersSeen) {
      live.envelopeDb = meters[kMeterLevel];
      live.stepLow = static_cast<int32_t>(std::lround(meters[kMeterStepLow]));
      live.stepHigh = static_cast<int32_t>(std::lround(meters[kMeterStepHigh]));
      live.stepEnd = static_cast<int32_t>(std::lround(meters[kMeterStep]));
      live.inputPeak = linearOf(meters[kMeterInPeak]);
      live.outputPeak = linearOf(meters[kMeterOutPeak]);
      live.sequence = ++refreshes;
    } else {
      live.envelopeDb = kLiveFloorDb;
    }
    return {values[kParamSens], values[kParamOutVol], rate, live};
  }

  static uint32_t portOf(int32_t param) { return kFirstControlPort + static_cast<uint32_t>(param); }

  void beginEdit(int32_t param) override {
    if (isParamIndex(param) && touch && touch->touch)
      touch->touch(touch->handle, portOf(param), true);
  }
  void performEdit(int32_t param, float value) override {
    if (!isParamIndex(param) || !inParamRange(value)) return;
    values[param] = value;
    write(host, portOf(param), sizeof value, 0, &value);
  }
  void endEdit(int32_t param) override {
    if (isParamIndex(param) && touch && touch->touch)
      touch->touch(touch->handle, portOf(param), false);
  }
};

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
  if (!pluginUri || std::strcmp(pluginUri, TW_LV2_URI) != 0 || !widget) return nullptr;
  auto* ui = new (std::nothrow) Ui(write, controller);
  if (!ui) return nullptr;
  if (!ui->open(features, widget)) {
    delete ui;
    return nullptr;
  }
  return ui;
}

void cleanup(LV2UI_Handle handle) { delete static_cast<Ui*>(handle); }

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
               const void* buffer) {
  static_cast<Ui*>(handle)->portEvent(port, size, format, buffer);
}

int idle(LV2UI_Handle handle) { return static_cast<Ui*>(handle)->idle(); }

const LV2UI_Idle_Interface kIdle{idle};

const void* extensionData(const char* uri) {
  return uri && std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdle : nullptr;
}

const LV2UI_Descriptor kDescriptor{TW_LV2_UI_URI, instantiate, cleanup, portEvent, extensionData};

}  // namespace
}  // namespace tw::lv2

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &tw::lv2::kDescriptor : nullptr;
}

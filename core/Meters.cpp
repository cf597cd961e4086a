/*
 * Turns a snapshot of the effect's live values into meter readings, and a reading into its 0..1
 * place on the meter's scale. Both steps take their limits from the meter's table row, so they
 * agree on the range.
 */
#include "core/Meters.h"

#include "core/ParameterText.h"

namespace tw {
namespace {

float clamped(float value, const ParameterInfo& info) {
  // Negated so that a NaN, which fails the comparison, lands on the minimum instead of passing
  // through.
  if (!(value > info.minValue)) return info.minValue;
  return value < info.maxValue ? value : info.maxValue;
}

// A linear peak in dBFS; 0 (and anything the floor hides) at the floor.
float peakDecibels(float peak) { return peak > 0.0f ? gainToDecibels(peak) : kLiveFloorDb; }

}  // namespace

float meterValue(const LiveSnapshot& live, int32_t meter) {
  if (!isMeterIndex(meter)) return 0.0f;
  float value = 0.0f;
  switch (meter) {
    case kMeterLevel:
      value = live.envelopeDb;
      break;
    case kMeterStep:
      value = static_cast<float>(live.stepEnd);
      break;
    case kMeterStepLow:
      value = static_cast<float>(live.stepLow);
      break;
    case kMeterStepHigh:
      value = static_cast<float>(live.stepHigh);
      break;
    case kMeterInPeak:
      value = peakDecibels(live.inputPeak);
      break;
    case kMeterOutPeak:
      value = peakDecibels(live.outputPeak);
      break;
  }
  return clamped(value, meterParameter(meter));
}

double meterFraction(int32_t meter, float value) {
  if (!isMeterIndex(meter)) return 0.0;
  const ParameterInfo& info = meterParameter(meter);
  const double span = static_cast<double>(info.maxValue) - static_cast<double>(info.minValue);
  // The table's compile-time check keeps minValue below maxValue, so span is never zero. Level at
  // -30 in -120..0 gives 90 / 120 = 0.75.
  return (static_cast<double>(clamped(value, info)) - static_cast<double>(info.minValue)) / span;
}

}  // namespace tw

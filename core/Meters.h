// The values the effect reports to hosts as meters, declared once: the LV2
// build's output control ports and the VST 3 build's read-only parameters
// take their names, units and ranges from this table, and their values from
// meterValue. Hosts keep the symbols in their sessions: they never change.
#pragma once

#include <array>
#include <cstdint>

#include "core/LiveValues.h"

namespace tw {

enum MeterIndex : int32_t {
  kMeterLevel = 0,     // the follower's envelope at the call's end
  kMeterStep = 1,      // the kernel step of the call's last frame
  kMeterStepLow = 2,   // the lowest step of the call
  kMeterStepHigh = 3,  // the highest step of the call
  kMeterInPeak = 4,    // the largest input sample of the call
  kMeterOutPeak = 5,   // the largest output sample of the call
  kNumMeters = 6,
};

enum class MeterUnit { Decibels, Step };

struct MeterInfo {
  const char* symbol;  // a lower-case identifier
  const char* name;
  MeterUnit unit;  // dBFS, or a kernel step (an integer)
  float minimum;   // every value reported lies in minimum..maximum
  float maximum;
  const char* comment;
};

// Levels from the floor the follower falls to (-120 dBFS) up to full scale;
// a sample peak may lie above full scale and shows up to +12 dBFS.
inline constexpr float kPeakCeilingDb = 12.0f;

inline constexpr std::array<MeterInfo, kNumMeters> kMeters{{
    {"level", "Level", MeterUnit::Decibels, kLiveFloorDb, 0.0f,
     "The level follower's envelope at the end of the latest block, in dBFS."},
    {"step", "Step", MeterUnit::Step, 0.0f, 127.0f,
     "The kernel step the latest block ended on, 0 (quietest response) to 127 (loudest)."},
    {"step_low", "Step low", MeterUnit::Step, 0.0f, 127.0f,
     "The lowest kernel step of the latest block."},
    {"step_high", "Step high", MeterUnit::Step, 0.0f, 127.0f,
     "The highest kernel step of the latest block."},
    {"in_peak", "In peak", MeterUnit::Decibels, kLiveFloorDb, kPeakCeilingDb,
     "The largest input sample of the latest block, both channels, in dBFS."},
    {"out_peak", "Out peak", MeterUnit::Decibels, kLiveFloorDb, kPeakCeilingDb,
     "The largest output sample of the latest block, both channels, in dBFS."},
}};

// [any] The meter's value for a snapshot, in its unit and within its range.
float meterValue(const LiveSnapshot& live, int32_t meter);

// [any] The value as a fraction of the meter's range, 0..1 (a VST 3 host's
// normalised value).
double meterFraction(int32_t meter, float value);

constexpr bool isMeterIndex(int32_t index) { return index >= 0 && index < kNumMeters; }

}  // namespace tw

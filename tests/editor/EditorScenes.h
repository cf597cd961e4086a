// Editor states the tests and the documentation pictures draw: a step
// history fed through the view's own update(), as a host's refresh timer
// feeds it, from an envelope course in dBFS.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "dsp/LevelMap.h"
#include "editor/EditorView.h"

namespace twtest {

inline tw::LiveSnapshot snapshot(double envelopeDb, int32_t stepLow, int32_t stepHigh,
                                 double inputPeak, double outputPeak, uint32_t sequence) {
  tw::LiveSnapshot s{};
  s.envelopeDb = static_cast<float>(envelopeDb);
  s.stepLow = stepLow;
  s.stepHigh = stepHigh;
  s.inputPeak = static_cast<float>(inputPeak);
  s.outputPeak = static_cast<float>(outputPeak);
  s.sequence = sequence;
  return s;
}

// A snapshot whose steps are those the envelope picks at sens (as the
// follower would for a steady level), with the given peaks.
inline tw::LiveSnapshot snapshotAt(double envelopeDb, float sens, uint32_t sequence,
                                   double inputPeak, double outputPeak) {
  const int32_t step = tw::stepAtLevelDb(envelopeDb, sens);
  return snapshot(envelopeDb, step, step, inputPeak, outputPeak, sequence);
}

struct Scene {
  float sens = 0.5f;
  float outVol = 0.9f;
  double sampleRate = 48000.0;
  // The envelope at refresh i (0 the oldest, refreshes - 1 the newest).
  std::function<double(int32_t)> envelopeDb;
  int32_t refreshes = 150;
  double outputGain = 1.0;  // output peak over the input peak
};

// Feeds the scene's refreshes into view; returns the last state.
inline tw::editor::EditorState play(tw::editor::EditorView& view, const Scene& scene) {
  tw::editor::EditorState state{scene.sens, scene.outVol, scene.sampleRate, {}};
  double previous = scene.envelopeDb(0);
  for (int32_t i = 0; i < scene.refreshes; ++i) {
    const double db = scene.envelopeDb(i);
    const double peak = std::pow(10.0, db / 20.0) * 1.2;
    state.live =
        snapshotAt(db, scene.sens, static_cast<uint32_t>(i + 1), peak, peak * scene.outputGain);
    // The steps between two refreshes: those the envelope passed through.
    state.live.stepLow = tw::stepAtLevelDb(std::min(previous, db), scene.sens);
    state.live.stepHigh = tw::stepAtLevelDb(std::max(previous, db), scene.sens);
    previous = db;
    view.update(state);
  }
  return state;
}

}  // namespace twtest

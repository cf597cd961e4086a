// The CLAP editor: the gui extension over the platform's editor window, the
// host timers and descriptor watching it runs on (Linux), and the way its
// edits reach the host: queued on the main thread as gesture begin, value
// and gesture end, sent as output events by the next process or flush,
// which the editor asks for through the host's request_flush.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "clap/GuiAbi.h"

namespace tw {
class EffectCore;
}

namespace tw::clap {

class Editor {
 public:
  Editor();
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // [main, at creation] The instance's host and effect.
  void attach(const Host* host, EffectCore* core);

  // [audio, or main thread in flush; never two at once] Sends the queued
  // edits to out at the block's first frame and gives their values to the
  // effect, in the order the editor made them. Allocates nothing.
  void sendEdits(const OutputEvents* out);

  // The extension tables this file provides (gui, timer-support,
  // posix-fd-support), or null for other ids.
  static const void* extension(const char* id);

  struct Session;  // the open editor, between gui create and destroy

  // One edit on its way from the editor to the audio.
  struct Edit {
    uint16_t type;  // kEventParamGestureBegin, kEventParamValue, kEventParamGestureEnd
    Id param;
    double value;
  };
  // [main] False when the queue is full: the edit is dropped.
  bool queue(const Edit& edit);

  const Host* host = nullptr;
  EffectCore* core = nullptr;
  std::unique_ptr<Session> session;

 private:
  // A ring written by the main thread and read by the thread that sends.
  static constexpr uint32_t kCapacity = 256;
  std::array<Edit, kCapacity> ring{};
  std::atomic<uint32_t> written{0};
  std::atomic<uint32_t> read{0};
};

// The editor part of an instance. [any thread] Defined with the instance.
Editor& editorOf(const Plugin* plugin);

}  // namespace tw::clap

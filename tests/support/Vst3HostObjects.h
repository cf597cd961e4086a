// The host's side of VST 3 calls, for the tests and the fuzzer (no
// GoogleTest): a memory stream for the state calls, and the parameter
// changes of a block with one queue per parameter; texts between UTF-16
// and ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vst3/Abi.h"

namespace twtest::vst3 {

namespace v3 = tw::vst3;

// A stream over bytes in memory, as hosts hand to the state calls. chunk
// limits the bytes one read or write moves; failAfter >= 0 makes every
// call from that position on fail.
class MemoryStream final : public v3::BStream {
 public:
  explicit MemoryStream(std::vector<uint8_t> initial = {}) : bytes(std::move(initial)) {}

  std::vector<uint8_t> bytes;
  size_t pos = 0;
  size_t chunk = SIZE_MAX;
  long failAfter = -1;

  v3::tresult TW_VST3_API queryInterface(const char* iid, void** obj) override;
  uint32_t TW_VST3_API addRef() override { return 1; }
  uint32_t TW_VST3_API release() override { return 1; }
  v3::tresult TW_VST3_API read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override;
  v3::tresult TW_VST3_API write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) override;
  v3::tresult TW_VST3_API seek(int64_t position, int32_t mode, int64_t* result) override;
  v3::tresult TW_VST3_API tell(int64_t* position) override;
};

// One parameter's points in a block.
class ParamQueue final : public v3::ParamValueQueue {
 public:
  explicit ParamQueue(v3::ParamID id) : paramId(id) {}
  struct Point {
    int32_t offset;
    double value;
  };
  std::vector<Point> points;
  v3::ParamID paramId;

  v3::tresult TW_VST3_API queryInterface(const char* iid, void** obj) override;
  uint32_t TW_VST3_API addRef() override { return 1; }
  uint32_t TW_VST3_API release() override { return 1; }
  v3::ParamID TW_VST3_API getParameterId() override { return paramId; }
  int32_t TW_VST3_API getPointCount() override { return static_cast<int32_t>(points.size()); }
  v3::tresult TW_VST3_API getPoint(int32_t index, int32_t* offset, double* value) override;
  v3::tresult TW_VST3_API addPoint(int32_t offset, double value, int32_t* index) override;
};

// The parameter changes of one block: a queue per parameter, in the order
// they were first added. Queues are made before processing starts (the
// host's side of the block may allocate; the plug-in's may not).
class ParamChanges final : public v3::ParameterChanges {
 public:
  ParamChanges() { queues.reserve(8); }
  void add(v3::ParamID id, int32_t offset, double value);
  void clear() { queues.clear(); }
  // Empties every queue, keeping the queues and their room for points (a
  // host's output list, reused block after block without allocating).
  void clearPoints() {
    for (ParamQueue& q : queues) q.points.clear();
  }
  // The queue of a parameter, or null.
  const ParamQueue* find(v3::ParamID id) const {
    for (const ParamQueue& q : queues) {
      if (q.paramId == id) return &q;
    }
    return nullptr;
  }
  bool empty() const { return queues.empty(); }

  v3::tresult TW_VST3_API queryInterface(const char* iid, void** obj) override;
  uint32_t TW_VST3_API addRef() override { return 1; }
  uint32_t TW_VST3_API release() override { return 1; }
  int32_t TW_VST3_API getParameterCount() override { return static_cast<int32_t>(queues.size()); }
  v3::ParamValueQueue* TW_VST3_API getParameterData(int32_t index) override;
  v3::ParamValueQueue* TW_VST3_API addParameterData(const v3::ParamID* id, int32_t* index) override;

 private:
  std::vector<ParamQueue> queues;
};

// The controller's texts as UTF-8 (ASCII here).
std::string narrow(const char16_t* text);
std::vector<char16_t> wide(const std::string& text);

}  // namespace twtest::vst3

/*
 * Implements the objects a test hands to a plug-in by pointer: a byte stream whose reads, writes
 * and seeks share one cursor, and queues of parameter points. The test owns them; addRef and
 * release count nothing, so queryInterface can hand out this as it is. ParamChanges::add finds or
 * makes a parameter's queue and appends a point, which the plug-in then reads back by index.
 */
#include "tests/support/Vst3HostObjects.h"

#include <algorithm>
#include <cstring>

namespace twtest::vst3 {

// ---- Stream -------------------------------------------------------------------

v3::tresult MemoryStream::queryInterface(const char* iid, void** obj) {
  if (v3::sameUid(iid, v3::kIdFUnknown) || v3::sameUid(iid, v3::kIdBStream)) {
    *obj = this;
    return v3::kResultOk;
  }
  *obj = nullptr;
  return v3::kNoInterface;
}

v3::tresult MemoryStream::read(void* buffer, int32_t numBytes, int32_t* numBytesRead) {
  // Cleared before the checks, so a refused call reports 0 bytes.
  if (numBytesRead) *numBytesRead = 0;
  // Only the position at the start of the call counts: with chunk 4 and failAfter 4 the first call
  // moves 4 bytes and the second fails.
  if (failAfter >= 0 && pos >= static_cast<size_t>(failAfter)) return v3::kInternalError;
  if (numBytes < 0) return v3::kInvalidArgument;
  // Past the end a read succeeds with fewer bytes, as hosts' streams do.
  const size_t n = std::min<size_t>(
      {static_cast<size_t>(numBytes), chunk, pos < bytes.size() ? bytes.size() - pos : 0});
  // With 10 bytes held, pos 8 and a request for 4, n is 2. At or past the end it is 0, and pos
  // stays put.
  if (n > 0) std::memcpy(buffer, bytes.data() + pos, n);
  pos += n;
  if (numBytesRead) *numBytesRead = static_cast<int32_t>(n);
  return v3::kResultOk;
}

v3::tresult MemoryStream::write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) {
  if (numBytesWritten) *numBytesWritten = 0;
  if (failAfter >= 0 && pos >= static_cast<size_t>(failAfter)) return v3::kInternalError;
  if (numBytes < 0) return v3::kInvalidArgument;
  const size_t n = std::min<size_t>(static_cast<size_t>(numBytes), chunk);
  // Grows only when the write passes the end, so overwriting keeps the tail. After a seek past the
  // end the gap is zero-filled: 3 bytes held, pos 5 and n 2 give 7 bytes.
  if (bytes.size() < pos + n) bytes.resize(pos + n);
  if (n > 0) std::memcpy(bytes.data() + pos, buffer, n);
  pos += n;
  if (numBytesWritten) *numBytesWritten = static_cast<int32_t>(n);
  return v3::kResultOk;
}

v3::tresult MemoryStream::seek(int64_t position, int32_t mode, int64_t* result) {
  // A mode other than kSeekCur or kSeekEnd counts from the start.
  int64_t base = 0;
  if (mode == v3::kSeekCur) base = static_cast<int64_t>(pos);
  if (mode == v3::kSeekEnd) base = static_cast<int64_t>(bytes.size());
  if (base + position < 0) return v3::kInvalidArgument;
  pos = static_cast<size_t>(base + position);
  if (result) *result = static_cast<int64_t>(pos);
  return v3::kResultOk;
}

v3::tresult MemoryStream::tell(int64_t* position) {
  if (!position) return v3::kInvalidArgument;
  *position = static_cast<int64_t>(pos);
  return v3::kResultOk;
}

// ---- Parameter changes ----------------------------------------------------------

v3::tresult ParamQueue::queryInterface(const char* iid, void** obj) {
  if (v3::sameUid(iid, v3::kIdFUnknown) || v3::sameUid(iid, v3::kIdParamValueQueue)) {
    *obj = this;
    return v3::kResultOk;
  }
  *obj = nullptr;
  return v3::kNoInterface;
}

v3::tresult ParamQueue::getPoint(int32_t index, int32_t* offset, double* value) {
  if (index < 0 || index >= getPointCount()) return v3::kResultFalse;
  *offset = points[static_cast<size_t>(index)].offset;
  *value = points[static_cast<size_t>(index)].value;
  return v3::kResultOk;
}

v3::tresult ParamQueue::addPoint(int32_t offset, double value, int32_t* index) {
  // Points stay in call order, unsorted, and an offset may repeat, so tests can hand over points
  // out of order.
  points.push_back({offset, value});
  if (index) *index = getPointCount() - 1;
  return v3::kResultOk;
}

void ParamChanges::add(v3::ParamID id, int32_t offset, double value) {
  int32_t index = 0;
  addParameterData(&id, &index)->addPoint(offset, value, nullptr);
}

v3::tresult ParamChanges::queryInterface(const char* iid, void** obj) {
  if (v3::sameUid(iid, v3::kIdFUnknown) || v3::sameUid(iid, v3::kIdParameterChanges)) {
    *obj = this;
    return v3::kResultOk;
  }
  *obj = nullptr;
  return v3::kNoInterface;
}

v3::ParamValueQueue* ParamChanges::getParameterData(int32_t index) {
  if (index < 0 || index >= getParameterCount()) return nullptr;
  return &queues[static_cast<size_t>(index)];
}

v3::ParamValueQueue* ParamChanges::addParameterData(const v3::ParamID* id, int32_t* index) {
  for (size_t k = 0; k < queues.size(); ++k) {
    if (queues[k].paramId == *id) {
      *index = static_cast<int32_t>(k);
      return &queues[k];
    }
  }
  // Growing past the 8 queues reserved by the constructor can move them all, so a ninth parameter
  // may invalidate pointers returned earlier.
  queues.emplace_back(*id);
  *index = static_cast<int32_t>(queues.size() - 1);
  return &queues.back();
}

std::string narrow(const char16_t* text) {
  std::string out;
  // Works per UTF-16 unit, so a surrogate pair becomes two question marks.
  for (; *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

std::vector<char16_t> wide(const std::string& text) {
  std::vector<char16_t> out(text.begin(), text.end());
  // Callers pass data() as zero-terminated text; the result is one unit longer than the input.
  out.push_back(0);
  return out;
}

}  // namespace twtest::vst3

// Header checks for inputs cut short: libsndfile quietly shortens what it
// reports to what a file holds, so the program reads the container's own
// word for the size of its audio.
#pragma once

#include <cstdint>
#include <optional>

namespace twcli {

// Where the audio data ends by the header's word, for the containers whose
// header states the data size (WAV, WAVEX, RF64, W64, AIFF, AU). Empty when
// the container states none or says "unknown" (0 or all ones, as streams
// write it). Reads the open file fd from its start, with pread.
std::optional<uint64_t> declaredAudioEnd(int fd);

}  // namespace twcli

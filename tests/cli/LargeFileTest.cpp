// A WAV output beyond 4 GiB, for real: a sparse mono 16-bit input of just
// over 2^30 frames becomes a stereo 16-bit output of just over 4 GiB, which
// must come out as RF64 with every frame, and the last frames right.
//
// The fixture module with Cross 0 and Gain 0.5 doubles each sample, so the
// expected output is exact on the 16-bit grid. Files live in the build tree
// (not /tmp, which may be memory) and are removed afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kFrames = (int64_t{1} << 30) + (int64_t{1} << 20);
constexpr int64_t kTail = 4096;  // the last frames: silence, then a ramp
constexpr int64_t kRamp = 2048;

void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

int16_t rampSample(int64_t i) { return static_cast<int16_t>((i * 7919) % 16000 - 8000); }

class LargeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(TW_CLI_SCRATCH_DIR) / "large-file";
    fs::remove_all(root);
    fs::create_directories(root / "run");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(LargeFile, WavBeyondFourGiBBecomesRf64WithEveryFrame) {
  const fs::path input = root / "in.wav";
  const fs::path output = root / "out.wav";
  const uint64_t dataBytes = static_cast<uint64_t>(kFrames) * 2;
  {
    // A plain 44-byte header, then a hole (zeros, taking no disk) and the
    // ramp at the very end.
    unsigned char header[44] = {'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                                'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0,   0};
    put32(header + 4, static_cast<uint32_t>(36 + dataBytes));
    put16(header + 20, 1);          // PCM
    put16(header + 22, 1);          // mono
    put32(header + 24, 44100);      // rate
    put32(header + 28, 44100 * 2);  // bytes per second
    put16(header + 32, 2);          // block align
    put16(header + 34, 16);         // bits
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, static_cast<uint32_t>(dataBytes));
    const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, header, sizeof header), static_cast<ssize_t>(sizeof header));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sizeof header + dataBytes)), 0);
    std::vector<unsigned char> ramp(kRamp * 2);
    for (int64_t i = 0; i < kRamp; ++i)
      put16(&ramp[static_cast<size_t>(i * 2)], static_cast<uint16_t>(rampSample(i)));
    const off_t at = static_cast<off_t>(sizeof header + dataBytes - ramp.size());
    ASSERT_EQ(::pwrite(fd, ramp.data(), ramp.size(), at), static_cast<ssize_t>(ramp.size()));
    ASSERT_EQ(::close(fd), 0);
  }

  const uint64_t outputBytes = static_cast<uint64_t>(kFrames) * 4;
  struct statvfs fsInfo {};
  ASSERT_EQ(::statvfs(root.c_str(), &fsInfo), 0);
  const uint64_t available = static_cast<uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
  const uint64_t needed = outputBytes + (uint64_t{256} << 20);
  if (available < needed) {
    // Also on standard error: the brief output does not show skip messages.
    std::fprintf(stderr, "cli_large_file skipped: needs %llu MB free in %s, has %llu MB\n",
                 static_cast<unsigned long long>(needed / 1000000), root.c_str(),
                 static_cast<unsigned long long>(available / 1000000));
    GTEST_SKIP() << "needs " << needed / 1000000 << " MB free in " << root << ", has "
                 << available / 1000000 << " MB";
  }

  const twtest::ChildResult r =
      twtest::runChild({TW_CLI_PATH, "render", input.string(), "-o", output.string(), "--plugin",
                        TW_GAIN_MODULE, "--sens", "0", "--outvol", "0.5", "-q"},
                       {.stdoutFile = root / "run" / "stdout.txt", .onTarget = true});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  fs::remove(input);

  // RF64 with sizes that do not wrap: every frame, the last ones right.
  char magic[4] = {};
  {
    const int fd = ::open(output.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::read(fd, magic, 4), 4);
    ::close(fd);
  }
  EXPECT_EQ(std::string(magic, 4), "RF64");
  EXPECT_GT(fs::file_size(output), outputBytes);
  EXPECT_LT(fs::file_size(output), outputBytes + (1 << 16));
  SF_INFO info{};
  SNDFILE* file = sf_open(output.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, kFrames);
  ASSERT_EQ(sf_seek(file, kFrames - kTail, SEEK_SET), kFrames - kTail);
  std::vector<int16_t> tail(kTail * 2);
  ASSERT_EQ(sf_readf_short(file, tail.data(), kTail), kTail);
  sf_close(file);
  size_t wrong = 0;
  for (int64_t i = 0; i < kTail; ++i) {
    const int64_t r = i - (kTail - kRamp);
    const int16_t want = r < 0 ? 0 : static_cast<int16_t>(2 * rampSample(r));
    wrong += tail[static_cast<size_t>(2 * i)] != want;
    wrong += tail[static_cast<size_t>(2 * i + 1)] != want;
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace

namespace {

// A WAV stream as sox writes one into a pipe, its audio size the
// placeholder 0x7ffff000, which goes on past those 2 GiB: read to its end
// (not refused after gigabytes), every byte in its place. The stream is
// a header, zeros and a mono ramp at its very end, from the shell; the test
// keeps only the output's tail. Native builds only: the logic is the same
// on every target, and 2 GiB through the emulator would take minutes.
TEST_F(LargeFile, WavStreamsGoOnPastTheSizeTheirHeaderCanDescribe) {
#ifdef TW_TARGET_EMULATOR
  GTEST_SKIP() << "2 GiB through the emulator";
#else
  constexpr uint32_t kPlaceholder = 0x7ffff000u;
  constexpr uint64_t kBeyond = uint64_t{1} << 20;  // bytes past the placeholder's size
  unsigned char header[44] = {'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                              'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0,   0};
  put32(header + 4, kPlaceholder + 36);
  put16(header + 20, 1);          // PCM
  put16(header + 22, 1);          // mono
  put32(header + 24, 44100);      // rate
  put32(header + 28, 44100 * 2);  // bytes per second
  put16(header + 32, 2);          // block align
  put16(header + 34, 16);         // bits
  std::memcpy(header + 36, "data", 4);
  put32(header + 40, kPlaceholder);
  std::vector<unsigned char> ramp(kRamp * 2);
  for (int64_t i = 0; i < kRamp; ++i)
    put16(&ramp[static_cast<size_t>(i * 2)], static_cast<uint16_t>(rampSample(i)));
  for (const auto& [name, bytes] :
       {std::pair<const char*, const std::vector<unsigned char>*>{"header.bin", nullptr},
        {"ramp.bin", &ramp}}) {
    std::FILE* f = std::fopen((root / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (bytes) {
      std::fwrite(bytes->data(), 1, bytes->size(), f);
    } else {
      std::fwrite(header, 1, sizeof header, f);
    }
    std::fclose(f);
  }
  const uint64_t zeros = kPlaceholder + kBeyond - ramp.size();
  // AU out, big-endian 16-bit: the tail is the doubled ramp.
  const std::string command =
      "set -o pipefail; cd '" + root.string() + "' && { cat header.bin; head -c " +
      std::to_string(zeros) +
      " /dev/zero; cat ramp.bin; } | '" TW_CLI_PATH "' render - -o - --format au:pcm16 --plugin '" +
      TW_GAIN_MODULE + "' --sens 0 --outvol 0.5 -q | tee >(wc -c > count.txt) | tail -c " +
      std::to_string(2 * kRamp * 2) + " > tail.bin; sleep 0.2";
  const twtest::ChildResult r = twtest::runChild({"/bin/bash", "-c", command}, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::FILE* count = std::fopen((root / "count.txt").c_str(), "r");
  ASSERT_NE(count, nullptr);
  unsigned long long written = 0;
  EXPECT_EQ(std::fscanf(count, "%llu", &written), 1);
  std::fclose(count);
  const uint64_t frames = (kPlaceholder + kBeyond) / 2;
  EXPECT_EQ(written, 28 + frames * 4);  // the AU header and every frame, stereo
  std::vector<unsigned char> tail(2 * kRamp * 2);
  std::FILE* t = std::fopen((root / "tail.bin").c_str(), "rb");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::fread(tail.data(), 1, tail.size(), t), tail.size());
  std::fclose(t);
  size_t wrong = 0;
  for (int64_t i = 0; i < kRamp; ++i) {
    const auto want = static_cast<uint16_t>(static_cast<int16_t>(2 * rampSample(i)));
    for (int c = 0; c < 2; ++c) {
      const size_t at = static_cast<size_t>(4 * i + 2 * c);
      wrong += ((tail[at] << 8) | tail[at + 1]) != want;
    }
  }
  EXPECT_EQ(wrong, 0u);
#endif
}

}  // namespace

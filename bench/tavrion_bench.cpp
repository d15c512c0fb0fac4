// The whole program over a generated input of classic CAN frames, plain, compressed and encrypted,
// over an unsorted input whose one data group holds as many CAN and LIN frames, every CAN frame
// before every LIN frame, and the unwrapping of the compressed and the encrypted input alone (the
// floor of those runs).
// The frame count is TAVRION_BENCH_FRAMES (one million by default). The inputs are written to a
// temporary folder, or to $TAVRION_BENCH_DIR, where they are kept for bench/tavrion_run.sh to run
// the program on. TAVRION_BENCH_INPUTS names the kinds to make (default "plain compressed
// encrypted unsorted"). With TAVRION_BENCH_STREAMED=1 they are written as they are made, a few
// megabytes at a time, for inputs of several gigabytes (28 bytes a frame); the compressed one then
// refers back only to the same bytes of the frame before, a little less tightly packed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/canframes_builder.h"
#include "../tests/support/container_test_builder.h"
#include "container.h"
#include "crc32.h"
#include "filesystem.h"
#include "logger.h"
#include "programrun.h"
#include "stream.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "bench-password";
constexpr uint64_t kFrameBytes = tavrion_test::kCanFrameBytes;

uint64_t Frames() {
  const char* text = std::getenv("TAVRION_BENCH_FRAMES");
  const uint64_t frames = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
  return frames != 0 ? frames : 1000000;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void Append(std::ofstream& out, const std::vector<uint8_t>& bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WritePlainStreamed(const fs::path& path, uint64_t frames) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  tavrion_test::StreamManyCanFrames(frames, [&](const uint8_t* bytes, uint64_t size) {
    out.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
  });
}

void WriteEncryptedStreamed(const fs::path& path, uint64_t frames,
                            const tavrion_test::ContainerHeaderFields& device) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  tavrion_test::EncryptedContainerWriter writer(kPassword, 1000, device);
  Append(out, writer.Header());
  // GCM takes whole blocks until the last piece: the plain bytes gather in a chunk first.
  std::vector<uint8_t> chunk(size_t{1} << 20);
  std::vector<uint8_t> cipher(chunk.size());
  size_t held = 0;
  const auto encrypt = [&] {
    writer.Encrypt(chunk.data(), held, cipher.data());
    out.write(reinterpret_cast<const char*>(cipher.data()), std::streamsize(held));
    held = 0;
  };
  tavrion_test::StreamManyCanFrames(frames, [&](const uint8_t* bytes, uint64_t size) {
    while (size > 0) {
      const size_t taken = size < chunk.size() - held ? size_t(size) : chunk.size() - held;
      std::memcpy(chunk.data() + held, bytes, taken);
      held += taken;
      bytes += taken;
      size -= taken;
      if (held == chunk.size()) encrypt();
    }
  });
  encrypt();
  Append(out, writer.Tag());
}

// An LZSS stream (window 4096, lookahead 4 bits) whose back-references reach one frame back:
// the bytes that a frame shares with the one before cost 17 bits for up to 16 of them.
class FrameLzssEncoder {
 public:
  // Encodes the bytes; the finished stream bytes wait in Take().
  void Put(const uint8_t* bytes, uint64_t size) {
    const size_t start = recent_.size();
    recent_.insert(recent_.end(), bytes, bytes + size);
    for (size_t p = start; p < recent_.size();) {
      size_t run = 0;
      while (p >= kFrameBytes && run < 16 && p + run < recent_.size() &&
             recent_[p + run] == recent_[p + run - kFrameBytes]) {
        ++run;
      }
      if (run >= 2) {
        Bits(0, 1);
        Bits(kFrameBytes - 1, 12);  // distance 28
        Bits(uint32_t(run - 1), 4);
        p += run;
      } else {
        Bits(1, 1);
        Bits(recent_[p], 8);
        ++p;
      }
    }
    recent_.erase(recent_.begin(),
                  recent_.end() - long(std::min<size_t>(kFrameBytes, recent_.size())));
  }
  // Pads the last byte.
  void Finish() {
    if (used_ > 0) out_.push_back(uint8_t(bits_ << (8 - used_)));
    used_ = 0;
  }
  std::vector<uint8_t>& Take() { return out_; }

 private:
  std::vector<uint8_t> recent_;  // the last frame's bytes, then the bytes being encoded
  std::vector<uint8_t> out_;
  uint32_t bits_ = 0;
  uint32_t used_ = 0;

  void Bits(uint32_t value, uint32_t count) {
    bits_ = bits_ << count | value;
    used_ += count;
    while (used_ >= 8) {
      used_ -= 8;
      out_.push_back(uint8_t(bits_ >> used_));
    }
    bits_ &= (1u << used_) - 1;
  }
};

void WriteCompressedStreamed(const fs::path& path, uint64_t frames,
                             tavrion_test::ContainerHeaderFields device) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  device.kind = 0x22;
  device.auxFlag = device.crcFooter = 1;
  std::vector<uint8_t> head = tavrion_test::ContainerHeader(device);
  tavrion_test::PutBe32(&head, 4);     // lookahead bits
  tavrion_test::PutBe32(&head, 4096);  // window size
  Append(out, head);
  FrameLzssEncoder encoder;
  uint32_t crc = 0xFFFFFFFF;
  const auto drain = [&] {
    std::vector<uint8_t>& done = encoder.Take();
    crc = crc32UpdateBuffer(crc, done.data(), done.size());
    Append(out, done);
    done.clear();
  };
  tavrion_test::StreamManyCanFrames(frames, [&](const uint8_t* bytes, uint64_t size) {
    encoder.Put(bytes, size);
    drain();
  });
  encoder.Finish();
  drain();
  std::vector<uint8_t> footer;
  tavrion_test::PutBe32(&footer, crc);
  Append(out, footer);
}

struct Inputs {
  fs::path dir;
  bool keep = false;
  uint64_t frames = Frames();
  Inputs() {
    const char* keepDir = std::getenv("TAVRION_BENCH_DIR");
    if (keepDir != nullptr && keepDir[0] != '\0') {
      dir = keepDir;
      keep = true;
    } else {
      char pattern[] = "/tmp/tavrion-bench-XXXXXX";
      dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp/tavrion-bench";
    }
    const char* kindsText = std::getenv("TAVRION_BENCH_INPUTS");
    const std::string kinds =
        kindsText != nullptr ? kindsText : "plain compressed encrypted unsorted";
    const auto wanted = [&](const char* kind) { return kinds.find(kind) != std::string::npos; };
    tavrion_test::ContainerHeaderFields device;
    device.serial = 0x0012ABCD;
    const char* streamed = std::getenv("TAVRION_BENCH_STREAMED");
    if (streamed != nullptr && std::string(streamed) == "1") {
      if (wanted("plain")) WritePlainStreamed(dir / "plain/frames.mf4", frames);
      if (wanted("encrypted")) WriteEncryptedStreamed(dir / "encrypted/frames.mfe", frames, device);
      if (wanted("compressed")) {
        WriteCompressedStreamed(dir / "compressed/frames.mfc", frames, device);
      }
    } else if (wanted("plain") || wanted("encrypted") || wanted("compressed")) {
      const std::vector<uint8_t> plain = tavrion_test::ManyCanFrames(frames);
      if (wanted("plain")) WriteFile(dir / "plain/frames.mf4", plain);
      if (wanted("encrypted")) {
        WriteFile(dir / "encrypted/frames.mfe",
                  tavrion_test::EncryptedContainer(plain, kPassword, 1000, device));
      }
      if (wanted("compressed")) {
        WriteFile(dir / "compressed/frames.mfc",
                  tavrion_test::CompressedContainer(plain, 4096, 4, true, 0, device));
      }
    }
    if (wanted("unsorted")) {
      WriteFile(dir / "unsorted/frames.mf4", tavrion_test::CanAndLinFile(frames, true));
    }
    const std::string passwords = std::string("{\n  \"0012ABCD\": \"") + kPassword + "\"\n}\n";
    WriteFile(dir / "passwords.json", std::vector<uint8_t>(passwords.begin(), passwords.end()));
  }
  ~Inputs() {
    if (!keep) fs::remove_all(dir);
  }
};

Inputs& TheInputs() {
  static Inputs inputs;
  return inputs;
}

void Convert(benchmark::State& state, const char* kind) {
  const Inputs& inputs = TheInputs();
  const fs::path out = inputs.dir / (std::string("out-") + kind);
  fs::create_directories(out);
  std::vector<std::string> args = {"tavrion",
                                   "--verbosity=2",
                                   "-p",
                                   (inputs.dir / "passwords.json").string(),
                                   "-O",
                                   out.string(),
                                   (inputs.dir / kind).string()};
  tavrion_bench::runProgram(state, std::move(args), inputs.frames);
}

void BM_ConvertPlain(benchmark::State& state) {
  Convert(state, "plain");
}
void BM_ConvertEncrypted(benchmark::State& state) {
  Convert(state, "encrypted");
}

void BM_ConvertCompressed(benchmark::State& state) {
  Convert(state, "compressed");
}
void BM_ConvertUnsorted(benchmark::State& state) {
  Convert(state, "unsorted");
}

// Scratch files in the inputs' folder, as the program makes them in its output's folder.
cStream_t* OpenScratch(void* owner) {
  return fsOpenScratch(static_cast<cFileSystem_t*>(owner), "", 0);
}

// What an unwrapping run cannot go below: reading the file, unwrapping its payload (for the
// encrypted input: deriving the key and decrypting) into a scratch file, as the driver does
// before the MDF reader starts.
void UnwrapOnly(benchmark::State& state, const char* file) {
  const Inputs& inputs = TheInputs();
  const std::string path = (inputs.dir / file).string();
  const std::string folder = inputs.dir.string() + "/";
  cFileSystem_t* fs = fsNewPosix(folder.data(), int64_t(folder.size()));
  const cContainerScratch_t scratch = {OpenScratch, fs};
  for (auto _ : state) {
    cStream_t* in = fileStreamOpen(path.c_str(), cFileStreamMode_Read);
    cContainerHeader_t header{};
    cStream_t* out = nullptr;
    if (in != nullptr && containerProbe(in, &header)) {
      out = header.kind == cContainerKind_Compressed
                ? containerDecompress(in, &header, &scratch)
                : containerDecrypt(in, &header, kPassword, sizeof "bench-password" - 1, &scratch);
    }
    if (out == nullptr) state.SkipWithError("unwrapping failed");
    streamClose(out);
    streamClose(in);
    if (out == nullptr) break;
  }
  fsFree(fs);
  state.counters["frames/s"] = benchmark::Counter(
      double(inputs.frames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecryptOnly(benchmark::State& state) {
  UnwrapOnly(state, "encrypted/frames.mfe");
}
void BM_DecompressOnly(benchmark::State& state) {
  UnwrapOnly(state, "compressed/frames.mfc");
}

BENCHMARK(BM_ConvertPlain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertEncrypted)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertCompressed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ConvertUnsorted)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DecryptOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DecompressOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

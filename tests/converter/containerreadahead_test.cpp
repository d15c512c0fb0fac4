// A container's unwrapped layers are read through the read-ahead window, as the input file is:
// an MDF file of data blocks of a few bytes, inside a compressed, an encrypted or a nested
// container, gives each byte of the input and of every layer about once at every -b above 0, in
// about as many read calls as the MDF file by itself (read straight from its scratch file, a
// layer takes one for each small block), each layer is written (decompressed, decrypted) once,
// and the output is byte for byte that of the MDF file converted by itself. The bytes and the
// calls are counted where the kernel gives them (/proc/self/io): a layer waits in a scratch file
// read through stdio, whose buffer, refilled whole after every seek, hides from any count above
// it what it reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "../support/container_test_builder.h"
#include "../support/interleavedgroups.h"
#include "driver.h"
#include "filesystem.h"
#include "passwords.h"
#include "sink.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr const char* kPassword = "right";

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes that this process's reads and writes took from and gave to the kernel so far, and
// its read calls, every thread's; false when the kernel does not count them.
struct KernelBytes {
  uint64_t read = 0;
  uint64_t written = 0;
  uint64_t readCalls = 0;
};

bool CountedSoFar(KernelBytes* out) {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  int found = 0;
  while (io >> key >> value) {
    if (key == "rchar:") out->read = value, ++found;
    if (key == "wchar:") out->written = value, ++found;
    if (key == "syscr:") out->readCalls = value, ++found;
  }
  return found == 3;
}

class ContainerReadAhead : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrion-layers-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const std::string rootSlash = root_.string() + "/";
    disk_ = fsNewPosix(rootSlash.c_str(), int64_t(rootSlash.size()));
    ASSERT_NE(disk_, nullptr);
    ASSERT_TRUE(passwordsScan(&options_.passwords, "\"0012ABCD\": \"right\""));
    KernelBytes counted;
    ASSERT_TRUE(CountedSoFar(&counted)) << "/proc/self/io cannot be read";
  }
  void TearDown() override {
    passwordsFree(&options_.passwords);
    fsFree(disk_);
    fs::remove_all(root_);
  }

  // Converts the input of these bytes, named name, with -b bufferSize as main does: the output's
  // bytes (empty when the conversion failed), and in *io what the conversion read and wrote.
  std::vector<uint8_t> Convert(const std::string& name, const std::vector<uint8_t>& bytes,
                               int64_t bufferSize, KernelBytes* io) {
    {
      std::ofstream out(root_ / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    options_.bufferSize = bufferSize;
    cRecordSink_t* sink = sinkCreate(disk_);
    cConverter_t* converter =
        sink != nullptr ? converterCreate(disk_, disk_, 1, &options_, &sink->base) : nullptr;
    uint32_t bits = 0xFFFF;
    if (converter != nullptr) {
      sinkSetConverter(sink, converter);
      cStringVec_t inputs = vecInit<cString_t>();
      cString_t input;
      strInitFrom(&input, name.data(), int64_t(name.size()));
      vecPush(&inputs, input);
      KernelBytes before;
      KernelBytes after;
      CountedSoFar(&before);
      bits = convertInputs(converter, &inputs);
      CountedSoFar(&after);
      *io = {after.read - before.read, after.written - before.written,
             after.readCalls - before.readCalls};
      vecFree(&inputs);
    }
    sinkDestroy(sink);
    converterFree(converter);
    EXPECT_EQ(bits, 0u);
    const fs::path output = root_ / (fs::path(name).stem().string() + "_out.MF4");
    std::vector<uint8_t> converted = bits == 0 ? ReadBytes(output) : std::vector<uint8_t>{};
    fs::remove(root_ / name);
    fs::remove(output);
    return converted;
  }

  fs::path root_;
  cFileSystem_t* disk_ = nullptr;
  cConverterOptions_t options_{};
};

TEST_F(ContainerReadAhead, LayersAreReadAboutOnceThroughTheWindow) {
  struct Blocks {
    const char* name;
    uint64_t framesPerGroup;
    uint64_t minBytes;
    uint64_t maxBytes;
  };
  // Each MDF file a little over the default window's 1 MiB.
  const Blocks kBlocks[] = {{"data blocks of 1 byte", 420, 1, 1},
                            {"data blocks of 1-300 bytes", 15000, 1, 300}};
  for (const Blocks& blocks : kBlocks) {
    tavrion_test::InterleavedCanShape shape;
    shape.framesPerGroup = blocks.framesPerGroup;
    shape.minBlockBytes = blocks.minBytes;
    shape.maxBlockBytes = blocks.maxBytes;
    const std::vector<uint8_t> plain = tavrion_test::InterleavedCanGroups(shape);
    ASSERT_GT(plain.size(), kMiB);
    KernelBytes io;
    const std::vector<uint8_t> reference = Convert("plain.mf4", plain, -1, &io);
    ASSERT_FALSE(reference.empty());
    const uint64_t plainCallsByDefault = io.readCalls;
    Convert("plain.mf4", plain, int64_t{64} << 20, &io);
    const uint64_t plainCallsIn64MiB = io.readCalls;
    // A larger window only keeps more.
    EXPECT_LE(plainCallsIn64MiB, plainCallsByDefault) << blocks.name;

    const std::vector<uint8_t> compressed = tavrion_test::CompressedContainer(plain, 4096, 4, true);
    struct Input {
      const char* name;
      std::vector<uint8_t> bytes;
      std::vector<uint64_t> layers;  // the size of each layer unwrapped from it
    };
    const Input inputs[] = {
        {"compressed.mfc", compressed, {plain.size()}},
        {"encrypted.mfe", tavrion_test::EncryptedContainer(plain, kPassword, 10), {plain.size()}},
        {"nested.mfe",
         tavrion_test::EncryptedContainer(compressed, kPassword, 10),
         {compressed.size(), plain.size()}},
    };
    for (const Input& input : inputs) {
      // Each layer is written once, and, through a window, read about once, as the input is.
      const uint64_t layerBytes =
          std::accumulate(input.layers.begin(), input.layers.end(), uint64_t{0});
      const uint64_t fileBytes = input.bytes.size() + layerBytes;
      const uint64_t files = 1 + input.layers.size();
      for (const int64_t bufferSize : {int64_t{0}, int64_t{-1}, int64_t{64} << 20}) {
        SCOPED_TRACE(std::string(blocks.name) + ", " + input.name + ", -b " +
                     std::to_string(bufferSize));
        EXPECT_TRUE(Convert(input.name, input.bytes, bufferSize, &io) == reference);
        // The output and the log lines beside the layers.
        EXPECT_LE(io.written, layerBytes + reference.size() + 65536);
        if (bufferSize != 0) {
          EXPECT_LE(io.read, fileBytes + fileBytes / 2 + files * kMiB)
              << "the input and its layers hold " << fileBytes << " bytes";
          // Unwrapping reads the container and the layers before the MDF file in pieces of a
          // window each: a few calls.
          const uint64_t plainCalls = bufferSize < 0 ? plainCallsByDefault : plainCallsIn64MiB;
          EXPECT_LE(io.readCalls, plainCalls + plainCalls / 4 + 64 * files)
              << "the MDF file by itself is read in " << plainCalls << " calls";
        }
      }
    }
  }
}

}  // namespace

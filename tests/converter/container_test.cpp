#include "container.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "container_test_builder.h"
#include "filesystem.h"
#include "fillingfs.h"
#include "logger.h"

namespace {

using tavrion_test::CompressedContainer;
using tavrion_test::EncryptedContainer;

std::vector<std::string> gLines;
void captureLine(const cLogLine_t* line, void*) {
  gLines.emplace_back(line->messageBegin, line->p);
}

std::vector<uint8_t> samplePlain(size_t size) {
  std::mt19937 rng(3);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const char record[] = "##DT\x01\x02\x03\x04 CAN frame ";
    out.insert(out.end(), record, record + sizeof record - 1);
    out.push_back(uint8_t(rng()));
  }
  out.resize(size);
  return out;
}

cStream_t* memoryWith(const std::vector<uint8_t>& bytes) {
  cStream_t* m = memoryStreamNew();
  streamWrite(m, bytes.data(), bytes.size());
  return m;
}

std::vector<uint8_t> contents(cStream_t* s) {
  const int64_t size = streamSize(s);
  std::vector<uint8_t> out(size_t(size > 0 ? size : 0));
  streamSeek(s, 0, 0);
  if (!out.empty()) {
    EXPECT_EQ(streamRead(s, out.data(), out.size()), int64_t(out.size()));
  }
  return out;
}

// Hands out the ciphertext in pieces of 7 bytes, like a slow pipe (the header
// and tag reads, as the cursor makes them, get what they ask for).
struct cTrickleStream_t {
  cStream_t base;
  cStream_t* inner;
};
int64_t trickleRead(cStream_t* s, void* b, uint64_t n) {
  cStream_t* inner = reinterpret_cast<cTrickleStream_t*>(s)->inner;
  return streamRead(inner, b, streamTell(inner) >= 52 && n > 16 ? 7 : n);
}
int64_t trickleTell(cStream_t* s) {
  return streamTell(reinterpret_cast<cTrickleStream_t*>(s)->inner);
}
int64_t trickleSeek(cStream_t* s, int64_t o, int w) {
  return streamSeek(reinterpret_cast<cTrickleStream_t*>(s)->inner, o, w);
}
const cStreamOps_t kTrickleOps = {trickleRead, nullptr, trickleTell, trickleSeek, nullptr};

// Layers wait in scratch files of a folder of their own, which must be empty again after
// every test: the files have no name.
class Container : public testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    logSetSink(LOG_MASK_MESSAGE, nullptr, captureLine);
    logSetThreshold(LOG_INFO);
    char pattern[] = "/tmp/tavrion-container-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = std::string(pattern) + "/";
    fs_ = fsNewPosix(folder_.data(), int64_t(folder_.size()));
    ASSERT_NE(fs_, nullptr);
  }
  void TearDown() override {
    logSetThreshold(255);
    logSetSink(LOG_MASK_CONTEXT | LOG_MASK_TAG | LOG_MASK_LOCATION | LOG_MASK_MESSAGE, nullptr,
               logSinkStderr);
    fsFree(fs_);
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
    std::filesystem::remove_all(folder_);
  }
  static cStream_t* OpenScratch(void* owner) {
    return fsOpenScratch(static_cast<Container*>(owner)->fs_, "", 0);
  }
  // Probes and unwraps one level; null when probing or unwrapping fails, with the reason in
  // failure_.
  cStream_t* Unwrap(cStream_t* s, const char* password = "secret") {
    cContainerHeader_t h;
    failure_ = {cReason_OutOfMemory, 99, 99, 99, {}};  // overwritten by every call
    if (!containerProbe(s, &h, &failure_)) return nullptr;
    if (h.kind == cContainerKind_Compressed) return containerDecompress(s, &h, scratch_, &failure_);
    return containerDecrypt(s, &h, password, std::strlen(password), scratch_, &failure_);
  }
  cStream_t* UnwrapBytes(const std::vector<uint8_t>& file, const char* password = "secret") {
    cStream_t* in = memoryWith(file);
    cStream_t* out = Unwrap(in, password);
    streamClose(in);
    return out;
  }
  // Unwrapping fails for this reason (and these numbers).
  void ExpectRefused(const std::vector<uint8_t>& file, cReason_t reason, uint64_t first = 0,
                     uint64_t second = 0, const char* password = "secret") {
    EXPECT_EQ(UnwrapBytes(file, password), nullptr);
    EXPECT_EQ(failure_.reason, reason);
    EXPECT_EQ(failure_.first, first);
    EXPECT_EQ(failure_.second, second);
  }
  std::string folder_;
  cFileSystem_t* fs_ = nullptr;
  cContainerScratch_t inFolder_ = {OpenScratch, this};
  const cContainerScratch_t* scratch_ = &inFolder_;
  cFailure_t failure_{};
};

TEST_F(Container, ProbeReadsTheHeader) {
  tavrion_test::ContainerHeaderFields f;
  f.auxFlag = 1;
  f.kind = 0x11;
  f.serial = 0x89ABCDEF;
  std::vector<uint8_t> bytes = tavrion_test::ContainerHeader(f);
  cStream_t* s = memoryWith(bytes);
  cContainerHeader_t h;
  ASSERT_TRUE(containerProbe(s, &h));
  EXPECT_EQ(std::string(h.magic, 12), "Generic File");
  EXPECT_EQ(h.deviceSerial, 0x89ABCDEFu);
  EXPECT_EQ(h.auxFlag, 1);
  EXPECT_EQ(h.crcFooter, 0);
  EXPECT_EQ(h.kind, 0x11);
  EXPECT_EQ(h.version, 1);
  streamClose(s);

  bytes[0] = 'g';  // a foreign file: header filled, not a container
  s = memoryWith(bytes);
  EXPECT_FALSE(containerProbe(s, &h));
  EXPECT_EQ(h.deviceSerial, 0x89ABCDEFu);
  streamClose(s);

  bytes.resize(19);  // too short
  s = memoryWith(bytes);
  EXPECT_FALSE(containerProbe(s, &h));
  EXPECT_FALSE(containerProbe(nullptr, &h));
  streamClose(s);
}

TEST_F(Container, DecompressesWithAndWithoutFooter) {
  const std::vector<uint8_t> plain = samplePlain(50000);
  struct Case {
    uint32_t window, lookahead;
    bool footer;
  };
  const Case cases[] = {{4096, 4, true},
                        {4096, 4, false},
                        {32768, 14, true},
                        {16, 3, true},
                        {1024, 0x55555509, true}};  // only the lookahead's low byte counts
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window << "/" << c.lookahead << "/" << c.footer);
    cStream_t* out = UnwrapBytes(CompressedContainer(plain, c.window, c.lookahead, c.footer));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(streamTell(out), int64_t(plain.size()));  // left at its end
    EXPECT_EQ(contents(out), plain);
    EXPECT_EQ(containerNestingDepth(out), 1);
    EXPECT_EQ(failure_.reason, cReason_None);
    EXPECT_EQ(streamClose(out), 0);
  }
  EXPECT_TRUE(gLines.empty());

  // An empty payload with a footer is a valid empty file.
  cStream_t* empty = UnwrapBytes(CompressedContainer({}, 4096, 4, true));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(streamSize(empty), 0);
  streamClose(empty);
}

TEST_F(Container, ChecksumGuardsThePayload) {
  const std::vector<uint8_t> plain = samplePlain(3000);
  std::vector<uint8_t> file = CompressedContainer(plain, 4096, 4, true);
  const size_t footerAt = file.size() - 4;
  const uint32_t footer = uint32_t(file[footerAt]) << 24 | uint32_t(file[footerAt + 1]) << 16 |
                          uint32_t(file[footerAt + 2]) << 8 | file[footerAt + 3];
  file[100] ^= 0x10;
  std::vector<uint8_t> payload(file.begin() + 28, file.begin() + long(footerAt));
  const uint32_t computed = ~crc32Compute(payload.data(), payload.size());
  ExpectRefused(file, cReason_CrcMismatch, footer, computed);
  // The reason is the caller's to log, once, in the words of the container format.
  EXPECT_TRUE(gLines.empty());
  failureLog(&failure_);
  char expected[96];
  std::snprintf(expected, sizeof expected,
                "Could not validate checksum, expected %08X but found %08X", footer, computed);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], expected);

  // Without a footer the damage goes unnoticed: whatever decodes is accepted.
  std::vector<uint8_t> bare = CompressedContainer(plain, 4096, 4, false);
  bare[100] ^= 0x10;
  cStream_t* out = UnwrapBytes(bare);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(contents(out), plain);
  streamClose(out);

  // A file announcing a footer but too short to hold one.
  std::vector<uint8_t> tiny = CompressedContainer({}, 4096, 4, true);
  tiny.resize(30);
  gLines.clear();
  ExpectRefused(tiny, cReason_CrcFooterMissing);
  failureLog(&failure_);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "Expected to read out CRC from footer, but found none");
}

TEST_F(Container, DecompressRefusesBadFlagsAndParameters) {
  const std::vector<uint8_t> plain = samplePlain(500);
  struct Case {
    int aux, crc, version;
    uint32_t window, lookahead;
    cReason_t reason;
  };
  const Case refused[] = {
      {1, 0, 1, 4096, 4, cReason_ContainerHeader}, {0, 1, 1, 4096, 4, cReason_ContainerHeader},
      {2, 2, 1, 4096, 4, cReason_ContainerHeader}, {0, 0, 2, 4096, 4, cReason_ContainerHeader},
      {0, 0, 1, 65536, 4, cReason_LzssParameters}, {0, 0, 1, 4096, 12, cReason_LzssParameters},
      {0, 0, 1, 4096, 2, cReason_LzssParameters},  {0, 0, 1, 0, 4, cReason_LzssParameters},
      {0, 0, 1, 8, 3, cReason_LzssParameters},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(testing::Message()
                 << c.aux << c.crc << c.version << " " << c.window << "/" << c.lookahead);
    tavrion_test::ContainerHeaderFields f;
    f.auxFlag = uint8_t(c.aux);
    f.crcFooter = uint8_t(c.crc);
    f.version = uint8_t(c.version);
    // Encode with valid parameters: only the header decides.
    std::vector<uint8_t> file = CompressedContainer(plain, 4096, 4, false, 12, f);
    file[12] = uint8_t(c.aux);
    file[13] = uint8_t(c.crc);
    file[20 + 3] = uint8_t(c.lookahead);
    file[24] = uint8_t(c.window >> 24);
    file[25] = uint8_t(c.window >> 16);
    file[26] = uint8_t(c.window >> 8);
    file[27] = uint8_t(c.window);
    const bool parameters = c.reason == cReason_LzssParameters;
    ExpectRefused(file, c.reason, parameters ? c.window : 0, parameters ? c.lookahead : 0);
  }
  // An encrypted header is not decompressed, nor the other way round.
  cContainerHeader_t h{};
  std::memcpy(h.magic, "Generic File", 12);
  h.kind = cContainerKind_Encrypted;
  h.version = 1;
  cStream_t* s = memoryWith(CompressedContainer(plain, 4096, 4, false));
  EXPECT_EQ(containerDecompress(s, &h, scratch_), nullptr);
  h.kind = cContainerKind_Compressed;
  EXPECT_EQ(containerDecrypt(s, &h, "secret", 6, scratch_), nullptr);
  EXPECT_EQ(containerDecompress(s, nullptr, scratch_), nullptr);
  // Without a place for the unwrapped bytes nothing is unwrapped.
  EXPECT_EQ(containerDecompress(s, &h, nullptr), nullptr);
  const cContainerScratch_t noOpen = {nullptr, nullptr};
  EXPECT_EQ(containerDecompress(s, &h, &noOpen), nullptr);
  streamClose(s);
}

TEST_F(Container, DecryptsWithTheRightPasswordOnly) {
  for (size_t size : {0u, 1u, 511u, 512u, 513u, 5000u}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> plain = samplePlain(size);
    const std::vector<uint8_t> file = EncryptedContainer(plain, "secret", 1000);
    cStream_t* out = UnwrapBytes(file, "secret");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(streamTell(out), int64_t(size));
    EXPECT_EQ(contents(out), plain);
    streamClose(out);
    ExpectRefused(file, cReason_AuthenticationFailed, 0, 0, "Secret");
  }
  EXPECT_TRUE(gLines.empty());  // failures stay quiet: the driver reports them
}

TEST_F(Container, DecryptRejectsDamagedFiles) {
  const std::vector<uint8_t> plain = samplePlain(2000);
  const std::vector<uint8_t> good = EncryptedContainer(plain, "secret", 1000);
  struct Case {
    const char* what;
    size_t offset;
  };
  const Case damaged[] = {{"tag", good.size() - 1},
                          {"ciphertext", 700},
                          {"serial (additional data)", 17},
                          {"salt", 40},
                          {"iv", 25},
                          {"auxiliary flag", 12}};
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = good;
    file[c.offset] ^= 0x01;
    ExpectRefused(file, cReason_AuthenticationFailed);
  }
  std::vector<uint8_t> footerFlag = good;
  footerFlag[13] = 1;
  ExpectRefused(footerFlag, cReason_ContainerHeader);
  const std::pair<size_t, cReason_t> truncated[] = {
      {good.size() - 1, cReason_AuthenticationFailed},
      {68 + 5, cReason_AuthenticationFailed},
      {67, cReason_ContainerTooShort},
      {52, cReason_ContainerTooShort},
      {30, cReason_ReadFailed},
  };
  for (const auto& [size, reason] : truncated) {
    SCOPED_TRACE(size);
    ExpectRefused(std::vector<uint8_t>(good.begin(), good.begin() + long(size)), reason);
  }
}

TEST_F(Container, IterationCountIsBounded) {
  std::vector<uint8_t> file = EncryptedContainer(samplePlain(100), "secret", 1000);
  const uint32_t huge = kContainerMaxIterations + 1;
  file[32] = uint8_t(huge >> 24);
  file[33] = uint8_t(huge >> 16);
  file[34] = uint8_t(huge >> 8);
  file[35] = uint8_t(huge);
  ExpectRefused(file, cReason_IterationLimit, huge, kContainerMaxIterations);
}

TEST_F(Container, DecryptFillsChunksFromShortReads) {
  const std::vector<uint8_t> plain = samplePlain(3000);
  cStream_t* mem = memoryWith(EncryptedContainer(plain, "pw", 10));
  cTrickleStream_t trickle{{&kTrickleOps}, mem};
  cStream_t* out = Unwrap(&trickle.base, "pw");
  EXPECT_NE(out, nullptr);
  if (out != nullptr) {
    EXPECT_EQ(contents(out), plain);
  }
  streamClose(out);
  streamClose(mem);
}

TEST_F(Container, NestedContainersUnwrapLevelByLevel) {
  const std::vector<uint8_t> plain = samplePlain(20000);
  const std::vector<uint8_t> inner = CompressedContainer(plain, 4096, 4, true);
  cStream_t* level1 = UnwrapBytes(EncryptedContainer(inner, "secret", 100));
  ASSERT_NE(level1, nullptr);
  EXPECT_EQ(containerNestingDepth(level1), 1);
  EXPECT_EQ(contents(level1), inner);
  cStream_t* level2 = Unwrap(level1);
  ASSERT_NE(level2, nullptr);
  EXPECT_EQ(containerNestingDepth(level2), 2);
  EXPECT_EQ(contents(level2), plain);
  cContainerHeader_t h;
  EXPECT_FALSE(containerProbe(level2, &h));
  streamClose(level2);
  streamClose(level1);
}

// Each layer read through a read-ahead window, as the driver reads it: the window keeps the
// layer's depth.
TEST_F(Container, NestingAndSizeAreBounded) {
  std::vector<uint8_t> file = samplePlain(100);
  for (int i = 0; i <= kContainerMaxNesting; ++i) file = CompressedContainer(file, 256, 4, false);
  cStream_t* current = memoryWith(file);
  int depth = 0;
  while (cStream_t* next = Unwrap(current)) {
    streamClose(current);
    current = bufferedStreamNew(next, cBufferedStream_OwnsInner, 64);
    ASSERT_NE(current, nullptr);
    ++depth;
    EXPECT_EQ(containerNestingDepth(current), depth);
  }
  EXPECT_EQ(depth, kContainerMaxNesting);
  EXPECT_EQ(failure_.reason, cReason_ContainerNesting);
  EXPECT_EQ(failure_.first, uint64_t(kContainerMaxNesting));
  streamClose(current);
  failureLog(&failure_);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "Containers are nested deeper than 8 levels");

  // A ceiling below the bounds (the fuzz target's) refuses layers of either kind beyond it.
  gLines.clear();
  const cContainerLimits_t saved = containerLimits();
  containerSetLimits({10000});
  ExpectRefused(CompressedContainer(samplePlain(10001), 4096, 4, true), cReason_UnwrapBudget,
                10000);
  ExpectRefused(EncryptedContainer(samplePlain(10001), "secret", 10), cReason_UnwrapBudget, 10000);
  cStream_t* fits = UnwrapBytes(CompressedContainer(samplePlain(10000), 4096, 4, true));
  EXPECT_NE(fits, nullptr);
  streamClose(fits);
  containerSetLimits(saved);
  EXPECT_TRUE(gLines.empty());
  failureLog(&failure_);
  failureLog(nullptr);
  EXPECT_TRUE(gLines.empty());  // no reason, no line
}

// Zeros from back-references before any output: n bytes from about n / 4000 bytes.
std::vector<uint8_t> ZeroBomb(uint64_t n) {
  tavrion_test::LzssBitWriter bits;
  for (uint64_t made = 0; made < n;) {
    const uint64_t length = n - made < 16384 ? n - made : 16384;
    bits.Put(0, 1);                      // back-reference
    bits.Put(0, 15);                     // distance 1
    bits.Put(uint32_t(length - 1), 14);  // length
    made += length;
  }
  std::vector<uint8_t> file = tavrion_test::ContainerHeader({});
  tavrion_test::PutBe32(&file, 14);
  tavrion_test::PutBe32(&file, 1u << 15);
  const std::vector<uint8_t> payload = bits.Finish();
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

// Each layer may hold what its own input can give, and no ceiling stands below that: a decrypted
// layer its ciphertext, a decompressed one the most its LZSS stream can expand to, which no valid
// stream exceeds.
TEST_F(Container, EachLayerIsBoundedByWhatItsOwnInputCanGive) {
  struct Case {
    uint64_t payload;
    uint8_t windowBits, lookaheadBits;
    uint64_t bound;
  };
  const Case cases[] = {
      {15, 15, 14, 65536},  // four longest back-references of 30 bits in exactly 120 bits
      {16, 15, 14, 69905},  // 128 bits: four references, and 8 bits that cannot give more
      {1, 4, 3, 8},         // one reference of 8 bits, 8 bytes
      {9, 8, 4, 88},        // 72 bits: five 13-bit references give 80, below the bound
      {0, 15, 14, 0},
      {uint64_t(1) << 30, 15, 14, 4691249611844},  // 1 GiB may give 4.3 TiB
      {UINT64_MAX / 2, 15, 14, UINT64_MAX},        // saturates
      {100, 16, 4, 0},                             // parameters the decoder refuses
      {100, 12, 12, 0},
      {100, 4, 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(containerLzssBound(c.payload, c.windowBits, c.lookaheadBits), c.bound)
        << c.payload << " " << int(c.windowBits) << "/" << int(c.lookaheadBits);
  }

  // The bound is reached: 15 bytes of payload give 64 KiB, all of which are taken; a ceiling set
  // one byte lower refuses them.
  const std::vector<uint8_t> tight = ZeroBomb(65536);
  ASSERT_EQ(tight.size(), 28u + 15u);
  cStream_t* out = UnwrapBytes(tight);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(streamSize(out), 65536);
  EXPECT_EQ(contents(out), std::vector<uint8_t>(65536, 0));
  streamClose(out);
  const cContainerLimits_t saved = containerLimits();
  EXPECT_EQ(saved.maxUnwrapped, UINT64_MAX);  // the converter's: none
  containerSetLimits({65535});
  ExpectRefused(tight, cReason_UnwrapBudget, 65535);
  containerSetLimits(saved);

  // An encrypted layer is exactly as large as its ciphertext, and the compressed container inside
  // it expands within the bound of its own payload, far beyond the encrypted file's size.
  const std::vector<uint8_t> plain(400000, 7);
  const std::vector<uint8_t> inner = CompressedContainer(plain, 4096, 10, true);
  const std::vector<uint8_t> outer = EncryptedContainer(inner, "secret", 10);
  ASSERT_LT(outer.size() * 40, plain.size());
  cStream_t* level1 = UnwrapBytes(outer);
  ASSERT_NE(level1, nullptr);
  cStream_t* level2 = Unwrap(level1);
  ASSERT_NE(level2, nullptr);
  EXPECT_EQ(contents(level2), plain);
  streamClose(level2);
  streamClose(level1);
}

// What the container did with the scratch streams it opened.
struct ScratchLog {
  int opened = 0;
  int closed = 0;
  int reads = 0;
  uint64_t written = 0;
};
struct SpyStream {
  cStream_t base;
  cStream_t* inner;
  ScratchLog* log;
};
SpyStream* asSpy(cStream_t* s) {
  return reinterpret_cast<SpyStream*>(s);
}
int64_t spyRead(cStream_t* s, void* b, uint64_t n) {
  ++asSpy(s)->log->reads;
  return streamRead(asSpy(s)->inner, b, n);
}
int64_t spyWrite(cStream_t* s, const void* b, uint64_t n) {
  const int64_t put = streamWrite(asSpy(s)->inner, b, n);
  if (put > 0) asSpy(s)->log->written += uint64_t(put);
  return put;
}
int64_t spyTell(cStream_t* s) {
  return streamTell(asSpy(s)->inner);
}
int64_t spySeek(cStream_t* s, int64_t o, int w) {
  return streamSeek(asSpy(s)->inner, o, w);
}
int spyClose(cStream_t* s) {
  ++asSpy(s)->log->closed;
  const int r = streamClose(asSpy(s)->inner);
  delete asSpy(s);
  return r;
}
const cStreamOps_t kSpyOps = {spyRead, spyWrite, spyTell, spySeek, spyClose};

// Scratch files of a file system (a null one gives none), seen through the spy.
struct SpiedScratch {
  cFileSystem_t* fs;
  ScratchLog log;
  static cStream_t* Open(void* owner) {
    auto* self = static_cast<SpiedScratch*>(owner);
    cStream_t* inner = self->fs != nullptr ? fsOpenScratch(self->fs, "", 0) : nullptr;
    if (inner == nullptr) return nullptr;
    ++self->log.opened;
    return &(new SpyStream{{&kSpyOps}, inner, &self->log})->base;
  }
};

// A layer is written whole and checked before anyone may read it; a layer that fails, whatever
// the reason, is closed without a single read and leaves no file. A full disk and a folder that
// takes no file have reasons of their own.
TEST_F(Container, LayersAreHandedOnOnlyWhenWrittenWholeAndChecked) {
  // Several chunks of the unwrap, and a last one that is not a whole number of cipher blocks.
  const std::vector<uint8_t> plain = samplePlain(700001);
  const std::vector<uint8_t> encrypted = EncryptedContainer(plain, "secret", 10);
  const std::vector<uint8_t> compressed = CompressedContainer(plain, 4096, 4, true);
  std::vector<uint8_t> badTag = encrypted;
  badTag.back() ^= 0x80;
  std::vector<uint8_t> badCrc = compressed;
  badCrc.back() ^= 0x80;
  const std::vector<uint8_t> cut(encrypted.begin(), encrypted.begin() + 400000);

  struct Case {
    const char* name;
    const std::vector<uint8_t>* file;
    uint64_t room;  // of the disk below the scratch files; 0: no scratch file at all
    cReason_t reason;
    uint64_t written;  // bytes that reached the scratch stream
  };
  const uint64_t ample = uint64_t(1) << 30;
  const Case cases[] = {
      {"decrypted", &encrypted, ample, cReason_None, plain.size()},
      {"decompressed", &compressed, ample, cReason_None, plain.size()},
      {"tag does not match", &badTag, ample, cReason_AuthenticationFailed, plain.size()},
      {"cut off", &cut, ample, cReason_AuthenticationFailed, cut.size() - 68},
      {"checksum does not match", &badCrc, ample, cReason_CrcMismatch, plain.size()},
      {"disk full while decrypting", &encrypted, 300000, cReason_ScratchWrite, 300000},
      {"disk full while decompressing", &compressed, 300000, cReason_ScratchWrite, 300000},
      {"no scratch file", &encrypted, 0, cReason_ScratchOpen, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillingFs disk(folder_, c.room);
    SpiedScratch spied{c.room > 0 ? disk.Fs() : nullptr, {}};
    const cContainerScratch_t scratch = {SpiedScratch::Open, &spied};
    scratch_ = &scratch;
    cStream_t* out = UnwrapBytes(*c.file);
    scratch_ = &inFolder_;
    EXPECT_EQ(failure_.reason, c.reason);
    EXPECT_EQ(spied.log.written, c.written);
    EXPECT_EQ(spied.log.reads, 0);
    EXPECT_EQ(spied.log.opened, c.room > 0 ? 1 : 0);
    if (c.reason == cReason_ScratchWrite) {
      EXPECT_EQ(failure_.first, c.room);
      EXPECT_EQ(failure_.error, ENOSPC);  // the system's reason, for the user
      EXPECT_EQ(disk.Room(), 0u);
    }
    if (c.reason != cReason_None) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(spied.log.closed, spied.log.opened);
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(spied.log.closed, 0);
    // The bytes are on the disk, not in memory.
    EXPECT_EQ(disk.Room(), ample - plain.size());
    EXPECT_EQ(contents(out), plain);
    streamClose(out);
    EXPECT_EQ(spied.log.closed, 1);
  }
  failure_ = {cReason_ScratchWrite, 300000, 0, ENOSPC, {}};
  failureLog(&failure_);
  failure_ = {cReason_ScratchOpen, 0, 0, EACCES, {}};
  failureLog(&failure_);
  EXPECT_EQ(gLines, (std::vector<std::string>{
                        "Could not write the unwrapped data to a temporary file in the output "
                        "folder after 300000 bytes: No space left on device",
                        "Could not create a temporary file for the unwrapped data in the output "
                        "folder: Permission denied"}));
}

}  // namespace

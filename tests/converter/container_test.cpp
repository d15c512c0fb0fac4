#include "container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "container_test_builder.h"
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

class Container : public testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    logSetSink(LOG_MASK_MESSAGE, nullptr, captureLine);
    logSetThreshold(LOG_INFO);
  }
  void TearDown() override {
    logSetThreshold(255);
    logSetSink(LOG_MASK_CONTEXT | LOG_MASK_TAG | LOG_MASK_LOCATION | LOG_MASK_MESSAGE, nullptr,
               logSinkStderr);
  }
  // Probes and unwraps one level; null when probing or unwrapping fails.
  static cStream_t* Unwrap(cStream_t* s, const char* password = "secret") {
    cContainerHeader_t h;
    if (!containerProbe(s, &h)) return nullptr;
    if (h.kind == cContainerKind_Compressed) return containerDecompress(s, &h);
    return containerDecrypt(s, &h, password, std::strlen(password));
  }
  static cStream_t* UnwrapBytes(const std::vector<uint8_t>& file, const char* password = "secret") {
    cStream_t* in = memoryWith(file);
    cStream_t* out = Unwrap(in, password);
    streamClose(in);
    return out;
  }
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
  EXPECT_EQ(UnwrapBytes(file), nullptr);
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
  EXPECT_EQ(UnwrapBytes(tiny), nullptr);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "Expected to read out CRC from footer, but found none");
}

TEST_F(Container, DecompressRefusesBadFlagsAndParameters) {
  const std::vector<uint8_t> plain = samplePlain(500);
  struct Case {
    int aux, crc, version;
    uint32_t window, lookahead;
  };
  const Case refused[] = {
      {1, 0, 1, 4096, 4}, {0, 1, 1, 4096, 4},  {2, 2, 1, 4096, 4},
      {0, 0, 2, 4096, 4}, {0, 0, 1, 65536, 4}, {0, 0, 1, 4096, 12},
      {0, 0, 1, 4096, 2}, {0, 0, 1, 0, 4},     {0, 0, 1, 8, 3},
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
    EXPECT_EQ(UnwrapBytes(file), nullptr);
  }
  // An encrypted header is not decompressed, nor the other way round.
  cContainerHeader_t h{};
  std::memcpy(h.magic, "Generic File", 12);
  h.kind = cContainerKind_Encrypted;
  h.version = 1;
  cStream_t* s = memoryWith(CompressedContainer(plain, 4096, 4, false));
  EXPECT_EQ(containerDecompress(s, &h), nullptr);
  h.kind = cContainerKind_Compressed;
  EXPECT_EQ(containerDecrypt(s, &h, "secret", 6), nullptr);
  EXPECT_EQ(containerDecompress(s, nullptr), nullptr);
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
    EXPECT_EQ(UnwrapBytes(file, "Secret"), nullptr);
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
    std::vector<uint8_t> file = good;
    file[c.offset] ^= 0x01;
    EXPECT_EQ(UnwrapBytes(file), nullptr) << c.what;
  }
  std::vector<uint8_t> footerFlag = good;
  footerFlag[13] = 1;
  EXPECT_EQ(UnwrapBytes(footerFlag), nullptr);
  for (size_t size : {good.size() - 1, size_t(68 + 5), size_t(67), size_t(52), size_t(30)}) {
    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(size));
    EXPECT_EQ(UnwrapBytes(truncated), nullptr) << size;
  }
}

TEST_F(Container, IterationCountIsBounded) {
  std::vector<uint8_t> file = EncryptedContainer(samplePlain(100), "secret", 1000);
  const uint32_t huge = kContainerMaxIterations + 1;
  file[32] = uint8_t(huge >> 24);
  file[33] = uint8_t(huge >> 16);
  file[34] = uint8_t(huge >> 8);
  file[35] = uint8_t(huge);
  EXPECT_EQ(UnwrapBytes(file), nullptr);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("10000001"), std::string::npos);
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

TEST_F(Container, NestingAndSizeAreBounded) {
  std::vector<uint8_t> file = samplePlain(100);
  for (int i = 0; i <= kContainerMaxNesting; ++i) file = CompressedContainer(file, 256, 4, false);
  cStream_t* current = memoryWith(file);
  int depth = 0;
  while (cStream_t* next = Unwrap(current)) {
    streamClose(current);
    current = next;
    ++depth;
  }
  EXPECT_EQ(depth, kContainerMaxNesting);
  streamClose(current);
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "Containers are nested deeper than 8 levels");

  gLines.clear();
  const uint64_t saved = containerMaxUnwrappedSize();
  containerSetMaxUnwrappedSize(10000);
  EXPECT_EQ(UnwrapBytes(CompressedContainer(samplePlain(10001), 4096, 4, true)), nullptr);
  EXPECT_EQ(UnwrapBytes(EncryptedContainer(samplePlain(10001), "secret", 10)), nullptr);
  cStream_t* fits = UnwrapBytes(CompressedContainer(samplePlain(10000), 4096, 4, true));
  EXPECT_NE(fits, nullptr);
  streamClose(fits);
  containerSetMaxUnwrappedSize(saved);
  ASSERT_EQ(gLines.size(), 2u);
  EXPECT_EQ(gLines[0], "Unwrapped data exceeds the limit of 10000 bytes");
}

}  // namespace

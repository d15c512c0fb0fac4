/*
 * Tests the streaming LZSS decoder on hand-built bit streams and on output of the test encoder.
 * decodeAll drives a decoder through create, decode and feed until the input runs out and nothing
 * is pending, so the same stream can be decoded under many input and output chunk sizes and the
 * results compared. In the hand-built streams, a 1 bit precedes an 8-bit literal and a 0 bit
 * precedes a distance and a length, each written as its value minus one in w and l bits. A
 * reference may reach before the first byte into a zero-filled window.
 */
#include "lzss.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lzss_test_encoder.h"

namespace {

using tavrion_test::LzssBitWriter;
using tavrion_test::LzssEncode;

// Drives the decoder the way the decoder stream does: decode, feed when it asks
// for input, and finish a pending copy once the source is exhausted.
std::vector<uint8_t> decodeAll(const std::vector<uint8_t>& in, uint8_t w, uint8_t l,
                               size_t feedChunk, size_t outChunk, uint16_t inputBufferSize = 1024) {
  cLzssDecoder_t* d = lzssDecoderCreate(inputBufferSize, w, l);
  EXPECT_NE(d, nullptr);
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(outChunk);
  size_t pos = 0;
  // The guard caps the loop, so a decoder that never settles ends the test instead of hanging it.
  for (int guard = 0; guard < 100000000; ++guard) {
    uint64_t produced = 0;
    const int r = lzssDecode(d, buf.data(), buf.size(), &produced);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(produced));
    // A return of 1 asks for another decode call before any more input.
    if (r == 1) continue;
    EXPECT_EQ(r, 0);
    if (pos < in.size()) {
      const size_t n = std::min(feedChunk, in.size() - pos);
      uint64_t taken = 0;
      EXPECT_EQ(lzssDecoderFeed(d, in.data() + pos, n, &taken), 0);
      // Advancing by taken rather than n resends whatever a full input buffer refused.
      pos += taken;
    } else if (lzssDecoderPending(d) != 1) {
      break;
    }
  }
  lzssDecoderFree(d);
  return out;
}

// The seeded mt19937 makes the data repeatable. Three of the four kinds emit the same 6-byte
// header with the kind in its third byte, which gives the encoder many matches, while kind 0 adds
// seven random bytes.
std::vector<uint8_t> sampleData(size_t size, uint32_t seed) {
  // Records with repeating structure plus noise, like logger data.
  std::mt19937 rng(seed);
  std::vector<uint8_t> data;
  while (data.size() < size) {
    const uint8_t kind = uint8_t(rng() % 4);
    if (kind == 0) {
      for (int i = 0; i < 7; ++i) data.push_back(uint8_t(rng()));
    } else {
      const uint8_t header[] = {0x12, 0x34, kind, 0x00, 0xFF, 0x08};
      data.insert(data.end(), std::begin(header), std::end(header));
      data.push_back(uint8_t(rng() % 3));
    }
  }
  // Records are 7 bytes long, so the last one is trimmed to the exact size.
  data.resize(size);
  return data;
}

// The distance-1 reference starts one byte back and overlaps its own output, so four copies of 'A'
// follow the literal; one-byte feed and output chunks pause the decoder inside the copy.
TEST(LzssDecoder, DecodesLiteralThenOverlappingReference) {
  LzssBitWriter bits;
  bits.Put(1, 1);
  bits.Put(0x41, 8);
  bits.Put(0, 1);
  bits.Put(0, 8);  // distance 1
  bits.Put(3, 4);  // length 4
  const std::vector<uint8_t> stream = bits.Finish();
  EXPECT_EQ(decodeAll(stream, 8, 4, 1024, 1024), std::vector<uint8_t>(5, 'A'));
  EXPECT_EQ(decodeAll(stream, 8, 4, 1, 1), std::vector<uint8_t>(5, 'A'));
}

// With output chunks of 7, the whole 4-byte result fits in one decode step.
TEST(LzssDecoder, ReferenceBeforeFirstByteYieldsZeros) {
  LzssBitWriter bits;
  bits.Put(0, 1);
  bits.Put(99, 12);  // distance 100, into the zero-filled window
  bits.Put(2, 4);    // length 3
  bits.Put(1, 1);
  bits.Put('z', 8);
  EXPECT_EQ(decodeAll(bits.Finish(), 12, 4, 1024, 7), (std::vector<uint8_t>{0, 0, 0, 'z'}));
}

TEST(LzssDecoder, RoundTripIndependentOfChunking) {
  struct Case {
    uint8_t w, l;
  };
  // Fields below, at and above one byte, including the largest window.
  const Case cases[] = {{4, 3}, {8, 4}, {9, 8}, {12, 4}, {12, 11}, {15, 4}, {15, 14}};
  // 70000 bytes are more than twice the largest window of 32768 bytes.
  const std::vector<uint8_t> data = sampleData(70000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "w=" << int(c.w) << " l=" << int(c.l));
    const std::vector<uint8_t> stream = LzssEncode(data, c.w, c.l);
    ASSERT_LT(stream.size(), data.size());
    EXPECT_EQ(decodeAll(stream, c.w, c.l, 1024, 65536), data);
    // Odd chunk sizes and a 500-byte input buffer move the pauses to arbitrary points inside
    // items.
    EXPECT_EQ(decodeAll(stream, c.w, c.l, 333, 4093, 500), data);
    if (c.w == 12 && c.l == 4) {
      // Byte-by-byte decoding runs for this one setting only.
      EXPECT_EQ(decodeAll(stream, c.w, c.l, 1, 1, 1), data);
    }
  }
}

// Sixteen literals fill the 16-byte window of w = 4. Each reference then copies 8 bytes from 16
// back, and the expected bytes are built by the same rule, so the later copies read bytes written
// by earlier ones after the window position has wrapped.
TEST(LzssDecoder, LongestReferenceAcrossWindowWrap) {
  // A reference of the full window distance and the full lookahead length.
  LzssBitWriter bits;
  std::vector<uint8_t> expected;
  for (int i = 0; i < 16; ++i) {
    bits.Put(1, 1);
    bits.Put(uint32_t(i * 7 + 1), 8);
    expected.push_back(uint8_t(i * 7 + 1));
  }
  for (int r = 0; r < 3; ++r) {
    bits.Put(0, 1);
    bits.Put(15, 4);  // distance 16 = whole window
    bits.Put(7, 3);   // length 8
    for (int i = 0; i < 8; ++i) expected.push_back(expected[expected.size() - 16]);
  }
  const std::vector<uint8_t> stream = bits.Finish();
  EXPECT_EQ(decodeAll(stream, 4, 3, 1024, 1024), expected);
  EXPECT_EQ(decodeAll(stream, 4, 3, 1, 1, 1), expected);
}

TEST(LzssDecoder, ArbitraryInputStaysWithinBounds) {
  // Any bit string is a valid stream: decoding must end, and every item of at
  // least 9 bits yields at most 2^l bytes.
  std::mt19937 rng(11);
  const uint8_t params[][2] = {{4, 3}, {12, 4}, {15, 14}, {9, 8}};
  for (const auto& p : params) {
    std::vector<uint8_t> noise(3000);
    for (auto& b : noise) b = uint8_t(rng());
    const std::vector<uint8_t> out = decodeAll(noise, p[0], p[1], 1024, 4096);
    // Counting each item as 9 bits bounds the number of items: 3000 bytes are 24000 bits, so at
    // most 2667 items, and with l = 4 at most 42672 bytes.
    const uint64_t items = noise.size() * 8 / 9 + 1;
    EXPECT_LE(out.size(), items << p[1]) << int(p[0]) << "/" << int(p[1]);
    // Different chunkings must give byte-identical output.
    EXPECT_EQ(decodeAll(noise, p[0], p[1], 7, 5), out);
    // Room for the longest item: whole items decode in one step, with the same bytes.
    EXPECT_EQ(decodeAll(noise, p[0], p[1], 1024, 65536), out);
  }
}

TEST(LzssDecoder, TrailingBitsAreIgnored) {
  // 1 + 8 bits leave 7 padding bits, fewer than a 1 + 8 + 4 bit reference.
  LzssBitWriter bits;
  bits.Put(1, 1);
  bits.Put('q', 8);
  const std::vector<uint8_t> stream = bits.Finish();
  ASSERT_EQ(stream.size(), 2u);
  cLzssDecoder_t* d = lzssDecoderCreate(16, 8, 4);
  uint64_t taken = 0;
  ASSERT_EQ(lzssDecoderFeed(d, stream.data(), stream.size(), &taken), 0);
  uint8_t out[8];
  uint64_t produced = 0;
  EXPECT_EQ(lzssDecode(d, out, sizeof out, &produced), 0);
  EXPECT_EQ(produced, 1u);
  EXPECT_EQ(out[0], 'q');
  // After the literal, the padding bits leave nothing pending, so a second decode produces
  // nothing.
  EXPECT_EQ(lzssDecoderPending(d), 0);
  EXPECT_EQ(lzssDecode(d, out, sizeof out, &produced), 0);
  EXPECT_EQ(produced, 0u);
  lzssDecoderFree(d);
}

// The cases accept w = 4 with l = 3 and w = 15 with l = 14, and refuse l equal to w, w of 16 or 3,
// l of 2 and an input buffer of 0.
TEST(LzssDecoder, CreateRejectsInvalidParameters) {
  struct Case {
    uint16_t input;
    uint8_t w, l;
    bool valid;
  };
  const Case cases[] = {
      {1024, 12, 12, false}, {1024, 16, 4, false}, {1024, 3, 2, false},  {1024, 4, 3, true},
      {1024, 4, 2, false},   {0, 12, 4, false},    {1024, 15, 14, true}, {1024, 15, 15, false},
  };
  for (const Case& c : cases) {
    cLzssDecoder_t* d = lzssDecoderCreate(c.input, c.w, c.l);
    EXPECT_EQ(d != nullptr, c.valid) << c.input << " " << int(c.w) << " " << int(c.l);
    // lzssDecoderFree is also called on the null result of a refused create.
    lzssDecoderFree(d);
  }
}

// A 4-byte input buffer takes 4 of 6 bytes, then refuses more with 1 and taken 0 while it is full,
// and pending reports the buffered bytes. Null arguments give -1 and an unknown state gives -2.
// Reset clears pending data but keeps the sizes given at creation.
TEST(LzssDecoder, FeedPendingAndArgumentErrors) {
  cLzssDecoder_t* d = lzssDecoderCreate(4, 8, 4);
  ASSERT_NE(d, nullptr);
  const uint8_t in[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // taken starts at 9 so the test sees Feed overwrite it.
  uint64_t taken = 9;
  EXPECT_EQ(lzssDecoderFeed(d, in, 6, &taken), 0);
  EXPECT_EQ(taken, 4u);
  EXPECT_EQ(lzssDecoderFeed(d, in, 2, &taken), 1);
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(lzssDecoderPending(d), 1);
  EXPECT_EQ(lzssDecoderFeed(nullptr, in, 1, &taken), -1);
  EXPECT_EQ(lzssDecoderFeed(d, in, 1, nullptr), -1);

  uint64_t produced = 0;
  uint8_t out[4];
  EXPECT_EQ(lzssDecode(nullptr, out, 4, &produced), -1);
  EXPECT_EQ(lzssDecode(d, out, 4, nullptr), -1);
  EXPECT_EQ(lzssDecoderPending(nullptr), -1);

  d->state = 7;
  EXPECT_EQ(lzssDecode(d, out, 4, &produced), -2);

  lzssDecoderReset(d);
  EXPECT_EQ(lzssDecoderPending(d), 0);
  EXPECT_EQ(d->inputBufferSize, 4);
  EXPECT_EQ(d->windowBits, 8);
  EXPECT_EQ(d->lookaheadBits, 4);
  lzssDecoderFree(d);
  lzssDecoderFree(nullptr);
}

}  // namespace

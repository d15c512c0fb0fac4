/*
 * Exercises the mdf zlib helpers: buffer Deflate and Inflate, Inflate into a stream buffer,
 * DeflateStream and InflateStream with an optional compressed-size limit, the piecewise Inflater,
 * DeflateFile, and the Transpose/InvTranspose byte reordering. Inputs come from two generators:
 * seeded random bytes that barely compress, and a repeating pattern that compresses well. Most
 * tests compress first, then inflate by every available path and compare with the input. The error
 * tests damage, cut or pad the compressed bytes, or cap the output sink, and expect false or a
 * recorded failure.
 */
#include "mdf/zlibutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "memorystreambuf.h"

namespace {

using test_support::MemoryStreamBuf;

// A fixed seed gives the same bytes every run, so a failing size reproduces; only the low 8 bits
// of each 32-bit draw are kept.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) {
    byte = static_cast<uint8_t>(engine() & 0xFF);
  }
  return bytes;
}

// Each value repeats 7 times and the pattern cycles every 91 bytes: bytes 0..6 are 0, 7..13 are 1,
// and byte 91 is 0 again. This gives deflate long matches.
std::vector<uint8_t> CompressibleBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>((i / 7) % 13);
  }
  return bytes;
}

// Sizes around the 16384-byte chunk boundaries and a few megabytes.
const size_t kSizes[] = {1, 100, 16383, 16384, 16385, 32768, 3'000'001};

TEST(ZlibBuffer, RoundTripRandomAndCompressible) {
  for (const size_t size : kSizes) {
    // The random input is seeded with its size, so each size gets different bytes.
    for (const auto& input :
         {RandomBytes(size, static_cast<uint32_t>(size)), CompressibleBytes(size)}) {
      std::vector<uint8_t> packed;
      ASSERT_TRUE(mdf::Deflate(input, packed)) << size;
      ASSERT_GE(packed.size(), 2U);
      EXPECT_EQ(packed[0], 0x78);
      // Inflate needs this much room. A smaller vector fails and a larger one ends at the inflated
      // size, as the zero test below shows.
      std::vector<uint8_t> unpacked(input.size());
      ASSERT_TRUE(mdf::Inflate(packed, unpacked)) << size;
      EXPECT_EQ(unpacked, input);

      // The stream overload takes no size hint; the sink grows with the output.
      MemoryStreamBuf out;
      ASSERT_TRUE(mdf::Inflate(packed, out)) << size;
      EXPECT_EQ(out.Bytes(), input);
    }
  }
}

TEST(ZlibBuffer, ZerosAndBufferErrors) {
  const std::vector<uint8_t> zeros(1000, 0);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(mdf::Deflate(zeros, packed));
  // 1000 equal bytes must shrink to under 50, which shows they were really compressed.
  EXPECT_LT(packed.size(), 50U);
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_EQ(packed[1], 0x9C);

  // One byte short of the inflated size is a failure, not a truncated result.
  std::vector<uint8_t> small(999);
  EXPECT_FALSE(mdf::Inflate(packed, small));

  std::vector<uint8_t> larger(2000);
  // The vector had 2000 bytes, yet it compares equal to the 1000 zeros, so Inflate cut it to the
  // inflated size.
  EXPECT_TRUE(mdf::Inflate(packed, larger));
  EXPECT_EQ(larger, zeros);

  std::vector<uint8_t> empty_out;
  EXPECT_FALSE(mdf::Inflate(packed, empty_out));
  std::vector<uint8_t> out(10);
  // Empty input fails for both directions of the buffer helpers, while DeflateStream accepts an
  // empty source.
  EXPECT_FALSE(mdf::Inflate({}, out));
  std::vector<uint8_t> deflated;
  EXPECT_FALSE(mdf::Deflate({}, deflated));

  // Trailing bytes after the stream end, corrupt data and a cut stream.
  auto trailing = packed;
  // A single byte after the stream end makes the inflate fail, so callers must pass exactly the
  // compressed bytes.
  trailing.push_back(0);
  std::vector<uint8_t> dest(1000);
  EXPECT_FALSE(mdf::Inflate(trailing, dest));
  auto corrupt = packed;
  corrupt[0] = 0x00;
  dest.assign(1000, 0);
  EXPECT_FALSE(mdf::Inflate(corrupt, dest));
  // Without its last 4 bytes the stream never reaches its end, through either overload.
  std::vector<uint8_t> cut(packed.begin(), packed.end() - 4);
  dest.assign(1000, 0);
  EXPECT_FALSE(mdf::Inflate(cut, dest));
  MemoryStreamBuf sink;
  EXPECT_FALSE(mdf::Inflate(cut, sink));
  EXPECT_FALSE(mdf::Inflate(std::vector<uint8_t>{}, sink));
}

TEST(ZlibBuffer, SmallPresizedOutputStillFits) {
  // A caller may hand in a too small output buffer; incompressible data must fit.
  const auto input = RandomBytes(5000, 7);
  // The vector starts at 10 bytes, far fewer than 5000 random bytes compress to, so Deflate must
  // grow it.
  std::vector<uint8_t> packed(10);
  ASSERT_TRUE(mdf::Deflate(input, packed));
  std::vector<uint8_t> unpacked(input.size());
  ASSERT_TRUE(mdf::Inflate(packed, unpacked));
  EXPECT_EQ(unpacked, input);
}

TEST(ZlibStream, RoundTrip) {
  std::vector<size_t> sizes(std::begin(kSizes), std::end(kSizes));
  // Size 0 is added because streams, unlike the buffer helpers, accept empty input.
  sizes.insert(sizes.begin(), 0);
  for (const size_t size : sizes) {
    for (const auto& input : {RandomBytes(size, 99), CompressibleBytes(size)}) {
      MemoryStreamBuf source(input);
      MemoryStreamBuf packed;
      ASSERT_TRUE(mdf::DeflateStream(source, packed)) << size;

      std::vector<uint8_t> from_buffer(input.size() + 1);
      // Empty input is skipped here because buffer Inflate rejects empty input. The extra byte of
      // room is cut away on success.
      if (!input.empty()) {
        ASSERT_TRUE(mdf::Inflate(packed.Bytes(), from_buffer));
        EXPECT_EQ(from_buffer, input);
      }

      // DeflateStream left the position at the end, so it is rewound before reading.
      packed.pubseekpos(0);
      MemoryStreamBuf unpacked;
      ASSERT_TRUE(mdf::InflateStream(packed, unpacked)) << size;
      EXPECT_EQ(unpacked.Bytes(), input);

      // Limited by the compressed size, followed by unrelated bytes.
      auto with_tail = packed.Bytes();
      // The limit stops reading at the compressed size, so the 100 bytes of 0xAB behind it are
      // never consumed.
      const uint64_t compressed_size = with_tail.size();
      with_tail.insert(with_tail.end(), 100, 0xAB);
      MemoryStreamBuf limited_in(with_tail);
      MemoryStreamBuf limited_out;
      ASSERT_TRUE(mdf::InflateStream(limited_in, limited_out, compressed_size)) << size;
      EXPECT_EQ(limited_out.Bytes(), input);
    }
  }
}

TEST(ZlibStream, LimitsAndErrors) {
  const auto input = RandomBytes(40000, 3);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(mdf::Deflate(input, packed));

  // A size larger than the stream stops at the first empty read.
  MemoryStreamBuf whole(packed);
  MemoryStreamBuf out;
  // A limit beyond the data still succeeds, because the stream end is reached before the reads run
  // dry.
  EXPECT_TRUE(mdf::InflateStream(whole, out, packed.size() + 100000));
  EXPECT_EQ(out.Bytes(), input);

  // A size that cuts the stream never reaches its end.
  MemoryStreamBuf part(packed);
  MemoryStreamBuf part_out;
  EXPECT_FALSE(mdf::InflateStream(part, part_out, packed.size() / 2));

  auto corrupt = packed;
  // Flipping every bit of byte 1 damages the stream header.
  corrupt[1] ^= 0xFF;
  MemoryStreamBuf bad(corrupt);
  MemoryStreamBuf bad_out;
  EXPECT_FALSE(mdf::InflateStream(bad, bad_out));

  // A full disk is a failure, not a shorter result.
  MemoryStreamBuf full_inflate(packed);
  MemoryStreamBuf disk;
  // Capping the sink at 1000 bytes makes writes fail well before 40000 bytes are out; each
  // function must report that failure.
  disk.MaxSize(1000);
  EXPECT_FALSE(mdf::InflateStream(full_inflate, disk));
  MemoryStreamBuf disk2;
  disk2.MaxSize(1000);
  EXPECT_FALSE(mdf::Inflate(packed, disk2));
  MemoryStreamBuf source(input);
  MemoryStreamBuf disk3;
  disk3.MaxSize(1000);
  EXPECT_FALSE(mdf::DeflateStream(source, disk3));
}

// A stream inflated in pieces of any size gives the bytes of one inflate, read from its place in
// the file however the file was moved between pieces; one inflater serves stream after stream.
TEST(ZlibInflater, PiecesOfAnySizeFromTheirPlaceInTheFile) {
  const auto input = CompressibleBytes(200'000);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(mdf::Deflate(input, packed));
  std::vector<uint8_t> file;
  // Reserved whole: g++ 12 at -O3 takes the insert that grows 100 bytes for an overflow.
  file.reserve(100 + packed.size() + 50);
  // The stream sits at offset 100 between foreign bytes, so the Inflater must read only its own
  // range.
  file.assign(100, 0xAB);
  file.insert(file.end(), packed.begin(), packed.end());
  file.insert(file.end(), 50, 0xCD);
  MemoryStreamBuf stream(file);
  mdf::Inflater inflater;
  for (const uint64_t piece : {uint64_t{1}, uint64_t{7}, uint64_t{16384}, uint64_t{70'000}}) {
    SCOPED_TRACE(piece);
    // Start rebinds the same inflater to a fresh stream at offset 100, which is what lets one
    // object serve every pass.
    inflater.Start(stream, 100, packed.size());
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk(piece);
    // The loop runs until a read returns less than asked. When the total is a multiple of the
    // piece, as with piece 1, one more read returns 0.
    for (uint64_t got = piece; got == piece;) {
      got = inflater.Read(chunk.data(), piece);
      out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
      // Moving the file position between reads shows each Read goes back to its own place.
      stream.pubseekpos(3);  // another reader of the file
    }
    EXPECT_EQ(out, input);
    EXPECT_TRUE(inflater.Ended());
    EXPECT_FALSE(inflater.HasInputLeft());
    EXPECT_EQ(inflater.Failure(), "");
    EXPECT_EQ(inflater.Read(chunk.data(), piece), 0U);
  }
  // Compressed bytes given with the stream that lie behind its end.
  inflater.Start(stream, 100, packed.size() + 1);
  std::vector<uint8_t> out(input.size() + 1);
  EXPECT_EQ(inflater.Read(out.data(), out.size()), input.size());
  EXPECT_TRUE(inflater.Ended());
  EXPECT_TRUE(inflater.HasInputLeft());
}

TEST(ZlibInflater, AStreamThatCannotGoOnSaysWhy) {
  const auto input = RandomBytes(40000, 5);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(mdf::Deflate(input, packed));
  auto corrupt = packed;
  corrupt[packed.size() / 2] ^= 0x55;
  corrupt[packed.size() / 2 + 1] ^= 0xAA;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t size;
    std::string failure;  ///< empty: any
  };
  // The damaged case leaves the message open, since it depends on which check fails. The last
  // expects zlib's own text for a bad header.
  const Case cases[] = {
      {"cut short", packed, packed.size() - 10, "its compressed bytes end before its stream does"},
      {"cut by the end of the file", std::vector<uint8_t>(packed.begin(), packed.end() - 10),
       packed.size(), "its compressed bytes end before its stream does"},
      {"damaged", corrupt, corrupt.size(), ""},
      {"no zlib stream", std::vector<uint8_t>(100, 0xFF), 100, "incorrect header check"},
  };
  mdf::Inflater inflater;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStreamBuf stream(c.bytes);
    inflater.Start(stream, 0, c.size);
    std::vector<uint8_t> out(input.size() + 1);
    // Part of the output may arrive before the failure, but never more than the whole input.
    EXPECT_LE(inflater.Read(out.data(), out.size()), input.size());
    EXPECT_FALSE(inflater.Ended());
    EXPECT_NE(inflater.Failure(), "");
    if (!c.failure.empty()) {
      EXPECT_EQ(inflater.Failure(), c.failure);
    }
    // The failure stays: nothing more comes.
    EXPECT_EQ(inflater.Read(out.data(), out.size()), 0U);
  }
}

TEST(ZlibFile, DeflateFile) {
  // The directory name carries the process id, so concurrent runs do not share files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("zlibutil_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto input = RandomBytes(70000, 11);
  const auto path = (dir / "input.bin").string();
  {
    std::ofstream file(path, std::ios_base::binary);
    file.write(reinterpret_cast<const char*>(input.data()),
               static_cast<std::streamsize>(input.size()));
  }
  std::vector<uint8_t> packed;
  ASSERT_TRUE(mdf::DeflateFile(path, packed));
  std::vector<uint8_t> unpacked(input.size());
  ASSERT_TRUE(mdf::Inflate(packed, unpacked));
  EXPECT_EQ(unpacked, input);

  std::vector<uint8_t> none;
  // A missing file must yield false, not an exception.
  EXPECT_NO_THROW(EXPECT_FALSE(mdf::DeflateFile((dir / "missing.bin").string(), none)));
  std::filesystem::remove_all(dir);
}

TEST(Transpose, ExampleAndInverse) {
  const std::vector<uint8_t> input{0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3, 0xC1, 0xC2};
  auto data = input;
  mdf::Transpose(data, 3);
  // Two whole records of 3 bytes are interleaved byte by byte; the trailing 2 bytes that do not
  // make a record stay in place.
  EXPECT_EQ(data, (std::vector<uint8_t>{0xA1, 0xB1, 0xA2, 0xB2, 0xA3, 0xB3, 0xC1, 0xC2}));
  mdf::InvTranspose(data, 3);
  EXPECT_EQ(data, input);

  std::vector<uint8_t> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  mdf::Transpose(ten, 4);
  // 10 bytes with record size 4: the first 8 form two records and become 0,4,1,5,2,6,3,7, while 8
  // and 9 stay put.
  EXPECT_EQ(ten, (std::vector<uint8_t>{0, 4, 1, 5, 2, 6, 3, 7, 8, 9}));

  // Size 0, size 1, and sizes larger than the 8-byte input all leave the bytes unchanged.
  for (const uint64_t record_size : {0ULL, 1ULL, 9ULL, 100ULL}) {
    auto same = input;
    mdf::Transpose(same, record_size);
    EXPECT_EQ(same, input) << record_size;
  }
  const auto random = RandomBytes(1001, 5);
  // 1001 bytes leave a remainder for most sizes from 1 to 20; InvTranspose must undo each one.
  for (uint64_t record_size = 1; record_size <= 20; ++record_size) {
    auto copy = random;
    mdf::Transpose(copy, record_size);
    mdf::InvTranspose(copy, record_size);
    EXPECT_EQ(copy, random) << record_size;
  }
  std::vector<uint8_t> empty;
  mdf::Transpose(empty, 4);
  EXPECT_TRUE(empty.empty());
}

}  // namespace

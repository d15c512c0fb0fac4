// Damaged and hostile input files: mutants of the bundled example files and of the library's
// fixture, made by a fixed-seed generator, go through the MDF library's full read, the
// converter's input reader and the container unwrapping. Every mutant must end in a result or
// a refusal: no crash, sanitizer report, escaped exception, hang or absurd allocation. A few
// mutants also go through the whole program, which must fail them and keep the input as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "container.h"
#include "container_test_builder.h"
#include "cstring.h"
#include "logbridge.h"
#include "logger.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/iattachment.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdfinput.h"
#include "memorystreambuf.h"
#include "program.h"
#include "replacednew.h"
#include "stream.h"

// --- Allocation guard -----------------------------------------------------------------------
// The inputs are a few kilobytes; no honest reading of them needs a quarter of a gigabyte in one
// piece. A larger request means a length or count from the file reached an allocation
// unchecked: it is recorded against the current mutant and refused.
namespace {
constexpr size_t kAllocationLimit = size_t(256) << 20;
size_t gLargestRefused = 0;

void* GuardedAllocate(size_t size) {
  if (size > kAllocationLimit) {
    if (size > gLargestRefused) gLargestRefused = size;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* ReplacedNewAllocate(size_t size) {
  return GuardedAllocate(size);
}

namespace {

namespace fs = std::filesystem;
using test_support::MemoryStreamBuf;

// --- Hang watchdog --------------------------------------------------------------------------
// A mutant that loops forever would stall the whole test run; the alarm names it and stops.
char gCurrentRecipe[256] = "";
constexpr unsigned kSecondsPerMutant = 10;  // generous for emulated runs

// Present in sanitizer builds: where the mutant was stuck.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

void OnAlarm(int) {
  const char prefix[] = "\nhostile input: no end within the time limit: ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, gCurrentRecipe, strnlen(gCurrentRecipe, sizeof gCurrentRecipe));
  (void)!write(2, "\n", 1);
  if (__sanitizer_print_stack_trace != nullptr) __sanitizer_print_stack_trace();
  _exit(3);
}

class Watchdog {
 public:
  explicit Watchdog(const std::string& recipe) {
    std::snprintf(gCurrentRecipe, sizeof gCurrentRecipe, "%s", recipe.c_str());
    std::signal(SIGALRM, OnAlarm);
    alarm(kSecondsPerMutant);
  }
  ~Watchdog() { alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

// --- Inputs and mutants ---------------------------------------------------------------------

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Example(const char* name) {
  return std::string(TAVRION_SOURCE_DIR) + "/examples/input/" + name;
}

struct Mutant {
  std::string recipe;
  std::vector<uint8_t> bytes;
};

uint64_t LoadLe64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && at + i < b.size(); ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}

void StoreLe64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8 && at + i < b.size(); ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string UpperHex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
  return text;
}

// Offsets of the MDF 4 blocks: "##" and two capitals at an 8-aligned offset.
std::vector<size_t> BlockOffsets(const std::vector<uint8_t>& b) {
  std::vector<size_t> out;
  for (size_t at = 64; at + 24 <= b.size(); at += 8) {
    if (b[at] == '#' && b[at + 1] == '#' && b[at + 2] >= 'A' && b[at + 2] <= 'Z' &&
        b[at + 3] >= 'A' && b[at + 3] <= 'Z') {
      out.push_back(at);
    }
  }
  return out;
}

// The 8-byte fields of a block's header and link list, and of its first data words: the lengths,
// counts and links that the readers must check.
std::vector<size_t> BlockFieldOffsets(const std::vector<uint8_t>& b, size_t block) {
  std::vector<size_t> out = {block + 8, block + 16};
  const uint64_t links = LoadLe64(b, block + 16);
  const size_t words = size_t(std::min<uint64_t>(links, 16)) + 4;
  for (size_t i = 0; i < words && block + 24 + 8 * i + 8 <= b.size(); ++i) {
    out.push_back(block + 24 + 8 * i);
  }
  return out;
}

// The mutants of one MDF 4 file. Deterministic: one fixed seed per base file.
std::vector<Mutant> MdfMutants(const std::string& name, const std::vector<uint8_t>& base,
                               uint64_t seed) {
  std::vector<Mutant> out;
  std::mt19937_64 rng(seed);
  const std::vector<size_t> blocks = BlockOffsets(base);
  const uint64_t size = base.size();

  // Chosen values in every header, link and leading data field of the first two blocks of
  // each kind (the others are read by the same code).
  std::vector<size_t> sampled;
  for (size_t block : blocks) {
    int seen = 0;
    for (size_t other : sampled) seen += std::memcmp(&base[other], &base[block], 4) == 0;
    if (seen < 2) sampled.push_back(block);
  }
  for (size_t block : sampled) {
    // The last two: a link to the block itself and one into its own header.
    const uint64_t values[] = {0,
                               1,
                               0x7FFFFFFFFFFFFFFFull,
                               0x8000000000000000ull,
                               0xFFFFFFFFu,
                               size,
                               size - 8,
                               24,
                               block,
                               block + 8};
    for (size_t field : BlockFieldOffsets(base, block)) {
      for (uint64_t v : values) {
        Mutant m{name + ": 8 bytes at " + std::to_string(field) + " = 0x" + Hex(v), base};
        StoreLe64(m.bytes, field, v);
        out.push_back(std::move(m));
      }
    }
  }
  // Edge values in the 32-bit halves of the data fields of the first block of each kind:
  // offsets, bit counts, value counts, sizes.
  const uint32_t values32[] = {1, 8, 64, 0xFFFF, 0x10000, 0x80000000, 0xFFFFFFFF};
  std::vector<size_t> firstOfKind;
  for (size_t block : sampled) {
    bool seen = false;
    for (size_t other : firstOfKind) seen = seen || std::memcmp(&base[other], &base[block], 4) == 0;
    if (!seen) firstOfKind.push_back(block);
  }
  for (size_t block : firstOfKind) {
    const std::vector<size_t> fields = BlockFieldOffsets(base, block);
    const size_t links = size_t(std::min<uint64_t>(LoadLe64(base, block + 16), 16));
    for (size_t f = 2 + links; f < fields.size() && fields[f] + 8 <= base.size(); ++f) {
      for (size_t half : {0, 4}) {
        for (uint32_t v : values32) {
          const size_t at = fields[f] + half;
          Mutant m{name + ": 4 bytes at " + std::to_string(at) + " = 0x" + Hex(v), base};
          for (int k = 0; k < 4; ++k) m.bytes[at + k] = uint8_t(v >> (8 * k));
          out.push_back(std::move(m));
        }
      }
    }
  }
  // All ones in every 8-aligned field of the file.
  for (size_t at = 0; at + 8 <= base.size(); at += 8) {
    const uint64_t v = 0xFFFFFFFFFFFFFFFFull;
    Mutant m{name + ": 8 bytes at " + std::to_string(at) + " = 0x" + Hex(v), base};
    StoreLe64(m.bytes, at, v);
    out.push_back(std::move(m));
  }
  // Single bit flips in block headers and link lists.
  for (int i = 0; i < 300 && !blocks.empty(); ++i) {
    const size_t block = blocks[rng() % blocks.size()];
    const std::vector<size_t> fields = BlockFieldOffsets(base, block);
    const size_t at = fields[rng() % fields.size()] + rng() % 8;
    const unsigned bit = unsigned(rng() % 8);
    Mutant m{name + ": bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped",
             base};
    if (at < m.bytes.size()) m.bytes[at] ^= uint8_t(1u << bit);
    out.push_back(std::move(m));
  }
  // Truncations: at and beside every block start, and every 64th length.
  std::vector<size_t> lengths;
  for (size_t block : blocks) {
    for (size_t d : {0, 1, 23, 24}) lengths.push_back(block + d);
  }
  for (size_t len = 0; len < base.size(); len += 64) lengths.push_back(len);
  lengths.push_back(base.size() - 1);
  for (size_t len : lengths) {
    if (len >= base.size()) continue;
    Mutant m{name + ": cut to " + std::to_string(len) + " bytes", base};
    m.bytes.resize(len);
    out.push_back(std::move(m));
  }
  // Random overwrites of one to eight bytes anywhere.
  for (int i = 0; i < 300; ++i) {
    Mutant m{name + ": random bytes", base};
    const int count = 1 + int(rng() % 8);
    for (int k = 0; k < count; ++k) {
      const size_t at = size_t(rng() % base.size());
      const uint8_t v = uint8_t(rng());
      m.bytes[at] = v;
      m.recipe += " [" + std::to_string(at) + "]=" + std::to_string(v);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// The file as its logger leaves it on a power loss: marked unfinalised, the record counts of the
// last data group 0 and its data block as long as its header, so that the reader finds its
// records itself. The logger writes each group's blocks behind its data group block.
std::vector<uint8_t> Unfinalised(std::vector<uint8_t> b) {
  std::memcpy(b.data(), "UnFinMF ", 8);
  b[60] = 0x05;
  const std::vector<size_t> blocks = BlockOffsets(b);
  size_t lastDg = 0;
  size_t lastDt = 0;
  for (size_t at : blocks) {
    if (std::memcmp(&b[at], "##DG", 4) == 0) lastDg = at;
    if (std::memcmp(&b[at], "##DT", 4) == 0) lastDt = at;
  }
  for (size_t at : blocks) {
    if (at > lastDg && std::memcmp(&b[at], "##CG", 4) == 0) {
      StoreLe64(b, at + 24 + 8 * size_t(LoadLe64(b, at + 16)) + 8, 0);
    }
  }
  if (lastDt > lastDg) StoreLe64(b, lastDt + 8, 24);
  return b;
}

// --- The read paths -------------------------------------------------------------------------

// The library's full read: header, structure, every data group's records into observers from
// the factory, every value as text, every attachment. Only the reader's constructor (a buffer
// too short) and the observer factory (an impossible sample count) may throw. Returns the
// number of values read.
uint64_t ReadThroughLibrary(const std::vector<uint8_t>& bytes) {
  uint64_t values = 0;
  auto buffer = std::make_shared<MemoryStreamBuf>(bytes);
  std::unique_ptr<mdf::MdfReader> reader;
  try {
    reader = std::make_unique<mdf::MdfReader>(buffer);
  } catch (const std::exception&) {
    return values;
  }
  if (reader->File() == nullptr) return values;
  if (!reader->ReadHeader() || !reader->ReadEverythingButData()) return values;
  mdf::IHeader* header = reader->Header();
  if (header == nullptr) return values;
  for (mdf::IDataGroup* group : header->DataGroups()) {
    if (group == nullptr) continue;
    mdf::ChannelObserverList observers;
    try {
      mdf::CreateChannelObserversForDataGroup(*group, observers);
    } catch (const std::runtime_error&) {
      continue;
    }
    if (!reader->ReadData(*group)) continue;
    for (const auto& observer : observers) {
      if (observer == nullptr) continue;
      const uint64_t samples = std::min<uint64_t>(observer->NofSamples(), 64);
      for (uint64_t s = 0; s < samples; ++s) {
        (void)observer->EngValueToString(s);
        ++values;
      }
    }
  }
  for (const mdf::IAttachment* attachment : header->Attachments()) {
    if (attachment == nullptr) continue;
    MemoryStreamBuf sink;
    (void)reader->ExportAttachmentData(*attachment, sink);
  }
  return values;
}

// The converter's input reader: identity, metadata and every bus record. Returns the number of
// records.
uint64_t ReadThroughConverter(const std::vector<uint8_t>& bytes) {
  uint64_t records = 0;
  cStream_t* stream = memoryStreamNew();
  if (stream == nullptr) {
    ADD_FAILURE() << "no memory stream";
    return records;
  }
  if (!bytes.empty()) streamWrite(stream, bytes.data(), bytes.size());
  streamSeek(stream, 0, SEEK_SET);
  cMdfReader_t* reader = mdfReaderOpen(stream);
  if (reader != nullptr) {
    cFileInfo_t info{};
    mdfReaderGetFileInfo(reader, &info);
    strFree(&info.serial);
    toolMetadataFree(mdfReaderGetToolMetadata(reader));
    cBusMsgIterator_t* it = mdfReaderGetIterator(reader);
    while (busMsgIteratorNext(it) != nullptr) ++records;
    busMsgIteratorFree(it);
    mdfReaderClose(reader);
  }
  streamClose(stream);
  return records;
}

// The converter's input reader over a file behind a small read-ahead buffer, as the driver opens
// its inputs: reads at and beyond the end of a real file, buffer refills and seeks.
uint64_t ReadThroughConverterFromFile(const std::vector<uint8_t>& bytes) {
  static const std::string path =
      (fs::temp_directory_path() / ("tavrion-hostile-" + std::to_string(getpid()) + ".MF4"))
          .string();
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  uint64_t records = 0;
  cStream_t* file = fileStreamOpen(path.c_str(), cFileStreamMode_Read);
  cStream_t* stream =
      file != nullptr ? bufferedStreamNew(file, cBufferedStream_OwnsInner, 512) : nullptr;
  if (stream == nullptr) {
    streamClose(file);
    ADD_FAILURE() << "cannot open " << path;
    return records;
  }
  cMdfReader_t* reader = mdfReaderOpen(stream);
  if (reader != nullptr) {
    cBusMsgIterator_t* it = mdfReaderGetIterator(reader);
    while (busMsgIteratorNext(it) != nullptr) ++records;
    busMsgIteratorFree(it);
    mdfReaderClose(reader);
  }
  streamClose(stream);
  fs::remove(path);
  return records;
}

// Whether the converter's reader opens the bytes, as the driver opens an input; why not in
// *failure.
bool OpensInConverter(const std::vector<uint8_t>& bytes, cFailure_t* failure) {
  cStream_t* stream = memoryStreamNew();
  if (stream == nullptr) {
    ADD_FAILURE() << "no memory stream";
    return false;
  }
  streamWrite(stream, bytes.data(), int64_t(bytes.size()));
  streamSeek(stream, 0, SEEK_SET);
  cMdfReader_t* reader = mdfReaderOpen(stream, failure);
  const bool opened = reader != nullptr;
  mdfReaderClose(reader);
  streamClose(stream);
  return opened;
}

// The container probe and unwrap, as the driver does it; the unwrapped bytes, empty when the
// container was refused.
std::vector<uint8_t> Unwrap(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  cStream_t* stream = memoryStreamNew();
  if (stream == nullptr) {
    ADD_FAILURE() << "no memory stream";
    return out;
  }
  if (!bytes.empty()) streamWrite(stream, bytes.data(), bytes.size());
  streamSeek(stream, 0, SEEK_SET);
  cContainerHeader_t header{};
  if (containerProbe(stream, &header)) {
    cStream_t* inner = nullptr;
    if (header.kind == cContainerKind_Compressed) {
      inner = containerDecompress(stream, &header, &kContainerScratchInMemory);
    } else if (header.kind == cContainerKind_Encrypted) {
      static const char kPassword[] = "example-password";
      inner = containerDecrypt(stream, &header, kPassword, sizeof kPassword - 1,
                               &kContainerScratchInMemory);
    }
    if (inner != nullptr) {
      uint64_t size = 0;
      const uint8_t* data = memoryStreamData(inner, &size);
      if (data != nullptr) {
        out.assign(data, data + size);
      } else {
        // Another kind of stream: read it out.
        uint8_t chunk[4096];
        streamSeek(inner, 0, SEEK_SET);
        for (int64_t n; (n = streamRead(inner, chunk, sizeof chunk)) > 0;) {
          out.insert(out.end(), chunk, chunk + n);
        }
      }
      streamClose(inner);
    }
  }
  streamClose(stream);
  return out;
}

class HostileInput : public testing::Test {
 protected:
  void SetUp() override {
    mdf::MdfLogStream::SetLogFunction1(
        [](const MdfLocation&, mdf::MdfLogSeverity, const std::string&) {});
    savedSink_ = logGlobalSink;
    logSetSink(LOG_MASK_MESSAGE, nullptr, [](const cLogLine_t*, void*) {});
  }
  void TearDown() override {
    logGlobalSink = savedSink_;
    mdf::MdfLogStream::SetLogFunction1(nullptr);
  }

  // Runs one mutant through a read path; failures name the mutant.
  template <typename Read>
  void Survive(const Mutant& m, Read read) {
    Watchdog watchdog(m.recipe);
    gLargestRefused = 0;
    try {
      read(m.bytes);
    } catch (const std::exception& e) {
      ADD_FAILURE() << m.recipe << ": exception escaped: " << e.what();
    }
    if (gLargestRefused != 0) {
      ADD_FAILURE() << m.recipe << ": asked for " << gLargestRefused << " bytes at once";
    }
  }

  cLogSink_t savedSink_{};
};

std::vector<uint8_t> ExampleMf4() {
  return ReadBytes(Example("00000001.MF4"));
}

std::vector<uint8_t> LibraryFixture() {
  return ReadBytes(std::string(TAVRION_SOURCE_DIR) + "/tests/data/mdf4_roundtrip.mf4");
}

// The unharmed files go all the way through, so that the mutants reach every stage.
TEST_F(HostileInput, UnharmedFilesAreReadCompletely) {
  const std::vector<uint8_t> example = ExampleMf4();
  EXPECT_GT(ReadThroughLibrary(example), 0u);
  EXPECT_GT(ReadThroughConverter(example), 0u);
  EXPECT_EQ(ReadThroughConverterFromFile(example), ReadThroughConverter(example));
  EXPECT_GT(ReadThroughLibrary(LibraryFixture()), 0u);

  gLargestRefused = 0;
  // Called as functions: a new-expression whose result is unused may be left out entirely.
  EXPECT_THROW(::operator delete[](::operator new[](size_t(1) << 30)), std::bad_alloc);
  EXPECT_EQ(gLargestRefused, size_t(1) << 30) << "the allocation guard is not in place";
}

// A logger that loses power leaves its last record cut off, or a few bytes of the next one. The
// complete records are the file's records: the repaired last data block reaches the end of the
// file, and the partial record behind the counted ones must not fail the data group.
TEST_F(HostileInput, UnfinalisedFileGivesItsCompleteRecords) {
  const std::vector<uint8_t> example = ExampleMf4();
  const uint64_t records = ReadThroughConverter(example);
  ASSERT_GT(records, 1u);
  size_t end = 0;  // of the last data block
  for (size_t at : BlockOffsets(example)) {
    if (std::memcmp(&example[at], "##DT", 4) == 0) end = at + size_t(LoadLe64(example, at + 8));
  }
  ASSERT_GT(end, 5u);
  ASSERT_LE(end, example.size());
  struct Case {
    const char* what;
    size_t size;
    uint64_t records;
  };
  size_t last = 0;  // the last data block: the LIN frames, 4 records of 21 bytes
  for (size_t at : BlockOffsets(example)) {
    if (std::memcmp(&example[at], "##DT", 4) == 0) last = at;
  }
  const Case cases[] = {
      {"ends with its last record", end, records},
      {"a few bytes behind its last record", example.size(), records},
      {"last record cut off", end - 5, records - 1},
      // The power went before the first record of the last group was written whole.
      {"first record of the last group cut off", last + 24 + 10, records - 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = Unfinalised(example);
    file.resize(c.size);
    EXPECT_EQ(ReadThroughConverter(file), c.records);
  }
}

// A logger's records hold what the buses carry: a payload, or a whole record, that looks like a
// block header is record data. A power loss leaves the example's data blocks as long as their
// headers, the first one's records running up to the next data group, the last one's to the end
// of the file; each record still reaches the converter, the header's record with it.
TEST_F(HostileInput, RecordsThatLookLikeABlockHeaderAreRecords) {
  const std::vector<uint8_t> example = ExampleMf4();
  const uint64_t records = ReadThroughConverter(example);
  std::vector<uint8_t> unfinished = Unfinalised(example);
  size_t first = 0;  // the CAN frames' data block: records of 28 bytes, without record ids
  for (size_t at : BlockOffsets(unfinished)) {
    if (std::memcmp(&unfinished[at], "##DT", 4) == 0) {
      first = at;
      break;
    }
  }
  ASSERT_NE(first, 0u);
  StoreLe64(unfinished, first + 8, 24);
  ASSERT_EQ(ReadThroughConverter(unfinished), records);
  constexpr size_t kRecord = 28;
  const size_t data = first + 24;
  // A text block of 32 bytes that nothing links, without links.
  std::vector<uint8_t> text = {'#', '#', 'T', 'X', 0, 0, 0, 0};
  text.resize(24);
  text[8] = 32;
  struct Case {
    const char* what;
    size_t at;  ///< from the start of the records
    size_t bytes;
  };
  const Case cases[] = {
      // The 10th frame's payload (8-aligned), with the bytes of the next frame behind it.
      {"a payload", 9 * kRecord + 20, 8},
      // The 5th frame, at an 8-aligned place where a record begins, the frames behind it.
      {"a record", 4 * kRecord, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ((data + c.at) % 8, 0u);
    std::vector<uint8_t> file = unfinished;
    std::copy_n(text.begin(), c.bytes, file.begin() + ptrdiff_t(data + c.at));
    EXPECT_EQ(ReadThroughConverter(file), records);
  }
}

// Every link of the example file, its top 32 bits set, lies far past the end of the file; taken
// for a negative "no link", it would leave what it links out without a word. The converter's
// reader refuses the file, whichever link it is, finished or unfinalised, and says which block
// holds it and where the file ends.
TEST_F(HostileInput, EveryLinkWithItsTopBitSetIsRefused) {
  const std::vector<uint8_t> example = ExampleMf4();
  for (const std::vector<uint8_t>& base : {example, Unfinalised(example)}) {
    size_t links = 0;
    for (size_t block : BlockOffsets(base)) {
      const uint64_t count = LoadLe64(base, block + 16);
      for (size_t index = 0; index < count; ++index) {
        const size_t at = block + 24 + 8 * index;
        const uint64_t link = LoadLe64(base, at);
        if (link == 0) continue;
        ++links;
        const uint64_t marked = 0xFFFFFFFF00000000ull | link;
        std::vector<uint8_t> bytes = base;
        StoreLe64(bytes, at, marked);
        cFailure_t failure{};
        EXPECT_FALSE(OpensInConverter(bytes, &failure))
            << "link " << index << " of the block at " << block;
        EXPECT_EQ(failure.reason, cReason_StructureUnreadable) << block << " " << index;
        const std::string detail = failure.detail;
        EXPECT_NE(detail.find(" block at 0x" + UpperHex(block) + " links 0x" + UpperHex(marked) +
                              " (link " + std::to_string(index) +
                              "), past the end of the file at 0x" + UpperHex(bytes.size())),
                  std::string::npos)
            << detail;
      }
    }
    EXPECT_GT(links, 20u);
  }
}

// One field of the example file changed, as a damaged logger file has it: the converter's reader
// refuses the file with the library's reason, which names the block at fault, its place and what
// is wrong in it, whole within the failure's detail.
TEST_F(HostileInput, ADamagedFieldIsRefusedNamingItsBlock) {
  struct Case {
    const char* recipe;
    size_t at;  // of the changed field
    uint64_t value;
    int bytes;  // of the field
    const char* detail;
  };
  const Case cases[] = {
      {"second data group's next leads back to the first", 0xFE0 + 24, 0x2B0, 8,
       "The DG chain loops back to an earlier block: link 0 of the DG block at 0xFE0 leads back "
       "to the DG block at 0x2B0"},
      {"second data group links the first one's channel group", 0xFE0 + 32, 0x2F0, 8,
       "The CG chain shares its blocks with another owner: the CG block at 0x2F0 is in the chains "
       "of the DG blocks at 0x2B0 and 0xFE0"},
      {"a CAN frame member's next leads back to the first member", 0x6E0 + 24, 0x610, 8,
       "The CN chain loops back to an earlier block: link 0 of the CN block at 0x6E0 leads back "
       "to the CN block at 0x610"},
      {"the CAN frame's composition leads to itself", 0x538 + 32, 0x538, 8,
       "Channel composition loops back to an earlier block: link 1 of the CN block at 0x538 leads "
       "back to the CN block at 0x538"},
      {"first data block of 23 bytes", 0xE08 + 8, 23, 8,
       "Invalid number of links in block header: the DT block at 0xE08 of length 23 counts 0 "
       "links, and its header alone takes 24 bytes"},
      {"first data group's record ids of 255 bytes", 0x2B0 + 56, 255, 1,
       "Invalid record id size in data group: 255: the DG block at 0x2B0 gives its record ids 255 "
       "bytes, where they take 0, 1, 2, 4 or 8"},
      {"a group's name whose text runs to the end of the file", 0x358 + 8, 6224, 8,
       "Texts and conversions hold more bytes than the file: their blocks overlap: the TX block "
       "at 0x358 (up to 0x1BA8) overlaps the SI block at 0x380"},
  };
  const std::vector<uint8_t> example = ExampleMf4();
  ASSERT_EQ(example.size(), 6224u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipe);
    std::vector<uint8_t> bytes = example;
    for (int k = 0; k < c.bytes; ++k) bytes.at(c.at + size_t(k)) = uint8_t(c.value >> (8 * k));
    cFailure_t failure{};
    EXPECT_FALSE(OpensInConverter(bytes, &failure));
    EXPECT_EQ(failure.reason, cReason_StructureUnreadable);
    EXPECT_EQ(std::string(failure.detail), c.detail);
  }
}

// Header comments whose entities expand without bound, or refer to outside files: parsing them
// ends soon, without the expansion's memory and without opening anything.
TEST_F(HostileInput, HeaderCommentEntitiesAreBounded) {
  const std::vector<uint8_t> example = ExampleMf4();
  ASSERT_EQ(std::memcmp(&example[64], "##HD", 4), 0);
  std::string laughs = "<!DOCTYPE HDcomment [<!ENTITY a0 \"laughing out loud \">";
  for (int i = 1; i < 12; ++i) {
    const std::string prev = "&a" + std::to_string(i - 1) + ";";
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += prev;
    laughs += "\">";
  }
  laughs += "]><HDcomment><TX>&a11;</TX></HDcomment>";
  const std::string outside =
      "<!DOCTYPE HDcomment [<!ENTITY x SYSTEM \"file:///dev/zero\">]>"
      "<HDcomment><TX>&x;</TX></HDcomment>";
  // The file's own comment moved the same way: the file still converts, so the comment is read
  // from the new block.
  const size_t ownMd = size_t(LoadLe64(example, 64 + 24 + 5 * 8));
  const std::string own(reinterpret_cast<const char*>(&example[ownMd + 24]));
  const std::pair<std::string, bool> comments[] = {{own, true}, {laughs, false}, {outside, false}};
  for (const auto& [xml, converts] : comments) {
    // The comment in a new MD block behind the file, the header's comment link turned to it.
    Mutant m{"header comment " + xml.substr(0, 60), example};
    m.bytes.resize((m.bytes.size() + 7) / 8 * 8, 0);
    const size_t md = m.bytes.size();
    m.bytes.resize(md + 24 + (xml.size() + 1 + 7) / 8 * 8, 0);
    std::memcpy(&m.bytes[md], "##MD", 4);
    StoreLe64(m.bytes, md + 8, 24 + xml.size() + 1);
    std::memcpy(&m.bytes[md + 24], xml.data(), xml.size());
    StoreLe64(m.bytes, 64 + 24 + 5 * 8, md);
    if (converts) {
      EXPECT_GT(ReadThroughConverter(m.bytes), 0u);
      continue;
    }
    Survive(m, ReadThroughLibrary);
    Survive(m, ReadThroughConverter);
  }
}

TEST_F(HostileInput, MutantsOfTheExampleMf4) {
  const std::vector<Mutant> mutants = MdfMutants("example MF4", ExampleMf4(), 1);
  for (size_t i = 0; i < mutants.size(); ++i) {
    const Mutant& m = mutants[i];
    Survive(m, ReadThroughLibrary);
    Survive(m, ReadThroughConverter);
    // Every cut and a share of the others from a real file too.
    if (i % 8 == 0 || m.recipe.find("cut to") != std::string::npos) {
      Survive(m, ReadThroughConverterFromFile);
    }
  }
}

TEST_F(HostileInput, MutantsOfTheUnfinalisedExampleMf4) {
  for (const Mutant& m : MdfMutants("unfinalised example", Unfinalised(ExampleMf4()), 3)) {
    Survive(m, ReadThroughLibrary);
    Survive(m, ReadThroughConverter);
  }
}

// The converter's own output is read like any logger file and holds other blocks: conversions,
// variable-length signal data.
TEST_F(HostileInput, MutantsOfTheConvertersOwnOutput) {
  char pattern[] = "/tmp/tavrion-hostile-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  fs::create_directories(work / "in");
  fs::create_directories(work / "out");
  fs::copy_file(Example("00000001.MF4"), work / "in" / "00000001.MF4");
  std::vector<std::string> args = {"tavrion", "-O", (work / "out").string(),
                                   (work / "in").string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(programMain(int(args.size()), argv.data()), 0);
  const std::vector<uint8_t> output = ReadBytes((work / "out/in_out/00000001_out.MF4").string());
  fs::remove_all(work);
  ASSERT_GT(ReadThroughConverter(output), 0u);
  for (const Mutant& m : MdfMutants("converter output", output, 4)) {
    Survive(m, ReadThroughLibrary);
    Survive(m, ReadThroughConverter);
  }
}

// The fixture holds the blocks the logger does not write: DL, DZ, SD, CC, EV. The converter
// refuses it as another program's file.
TEST_F(HostileInput, MutantsOfTheLibraryFixture) {
  for (const Mutant& m : MdfMutants("library fixture", LibraryFixture(), 2)) {
    Survive(m, ReadThroughLibrary);
  }
}

// A channel group whose records take no bytes, in a data group without record ids, over a data
// block that is not empty: the record read must end, although no record moves it on.
TEST_F(HostileInput, RecordsOfNoBytesEndTheRead) {
  const std::vector<uint8_t> example = ReadBytes(Example("00000001.MF4"));
  ASSERT_GT(example.size(), 4300u);
  struct Case {
    const char* recipe;
    size_t at;
    uint64_t value;
  };
  const Case cases[] = {
      {"first group's records of no bytes", 848, 0},
      {"first group's link count 1, its data read from its links", 768, 1},
      {"second group's link count 1", 4144, 1},
  };
  for (const Case& c : cases) {
    Mutant m{c.recipe, example};
    StoreLe64(m.bytes, c.at, c.value);
    Survive(m, ReadThroughLibrary);
    Survive(m, ReadThroughConverter);
  }
}

TEST_F(HostileInput, ContainerMutantsAreUnwrappedOrRefused) {
  const std::vector<uint8_t> plain = ReadBytes(Example("00000001.MF4"));
  const std::vector<uint8_t> compressed = ReadBytes(Example("00000002.MFC"));
  const std::vector<uint8_t> encrypted = ReadBytes(Example("00000003.MFE"));
  ASSERT_GT(compressed.size(), 28u);
  ASSERT_GT(encrypted.size(), 68u);
  // Without a CRC footer a damaged LZSS stream reaches the MDF readers as damaged MDF.
  const std::vector<uint8_t> bare = tavrion_test::CompressedContainer(plain, 4096, 4, false);
  ASSERT_EQ(Unwrap(bare), plain);

  std::mt19937_64 rng(3);
  std::vector<Mutant> mutants;
  for (const auto& [name, base] :
       {std::pair<std::string, const std::vector<uint8_t>*>{"MFC", &compressed},
        {"MFC without footer", &bare},
        {"MFE", &encrypted}}) {
    const bool isEncrypted = name == "MFE";
    // Every header byte set to chosen values; the iteration count (32..35) is kept small or
    // made huge below, so that a mutant cannot ask for millions of honest iterations.
    const size_t headerEnd = isEncrypted ? 52 : 28;
    for (size_t at = 12; at < headerEnd; ++at) {
      if (isEncrypted && at >= 32 && at < 36) continue;
      for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        Mutant m{name + ": byte " + std::to_string(at) + " = " + std::to_string(v), *base};
        m.bytes[at] = v;
        mutants.push_back(std::move(m));
      }
    }
    for (size_t len = 0; len < base->size(); len += len < 80 ? 1 : 97) {
      Mutant m{name + ": cut to " + std::to_string(len) + " bytes", *base};
      m.bytes.resize(len);
      mutants.push_back(std::move(m));
    }
    for (int i = 0; i < (isEncrypted ? 60 : 300); ++i) {
      Mutant m{name + ": random bytes", *base};
      const int count = 1 + int(rng() % 4);
      for (int k = 0; k < count; ++k) {
        size_t at = 12 + size_t(rng() % (base->size() - 12));
        if (isEncrypted && at >= 32 && at < 34) at += 4;  // see above
        const uint8_t v = uint8_t(rng());
        m.bytes[at] = v;
        m.recipe += " [" + std::to_string(at) + "]=" + std::to_string(v);
      }
      mutants.push_back(std::move(m));
    }
  }
  // Iteration counts of the encrypted container: none, and beyond the limit.
  for (uint32_t iterations : {0u, kContainerMaxIterations + 1, 0xFFFFFFFFu}) {
    Mutant m{"MFE: " + std::to_string(iterations) + " iterations", encrypted};
    m.bytes[32] = uint8_t(iterations >> 24);
    m.bytes[33] = uint8_t(iterations >> 16);
    m.bytes[34] = uint8_t(iterations >> 8);
    m.bytes[35] = uint8_t(iterations);
    mutants.push_back(std::move(m));
  }

  for (const Mutant& m : mutants) {
    std::vector<uint8_t> unwrapped;
    Survive(m, [&](const std::vector<uint8_t>& bytes) { unwrapped = Unwrap(bytes); });
    if (!unwrapped.empty() && unwrapped != plain) {
      const Mutant inner{m.recipe + ", unwrapped", unwrapped};
      Survive(inner, ReadThroughLibrary);
      Survive(inner, ReadThroughConverter);
    }
  }
}

// Damaged inputs through the whole program with deletion of converted inputs asked for: each
// run fails with a non-zero exit code and leaves its input where and as it was.
TEST_F(HostileInput, TheProgramFailsDamagedInputsAndKeepsThem) {
  char pattern[] = "/tmp/tavrion-hostile-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  const std::vector<uint8_t> plain = ReadBytes(Example("00000001.MF4"));
  const std::vector<uint8_t> compressed = ReadBytes(Example("00000002.MFC"));
  const std::vector<uint8_t> encrypted = ReadBytes(Example("00000003.MFE"));
  ASSERT_GT(plain.size(), 800u);
  ASSERT_GT(compressed.size(), 200u);
  ASSERT_GT(encrypted.size(), 200u);

  struct Case {
    const char* recipe;
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto add = [&](const char* recipe, const char* name, const std::vector<uint8_t>& base,
                 auto change) {
    Case c{recipe, name, base};
    change(c.bytes);
    cases.push_back(std::move(c));
  };
  add("MF4 cut inside its first data group", "00000001.MF4", plain,
      [](std::vector<uint8_t>& b) { b.resize(700); });
  add("MF4 with its first data link far beyond the end", "00000001.MF4", plain,
      [](std::vector<uint8_t>& b) { StoreLe64(b, 688 + 24 + 16, 0xFFFFFFFFFFFFFFFFull); });
  add("MF4 whose first group's records take no bytes", "00000001.MF4", plain,
      [](std::vector<uint8_t>& b) { StoreLe64(b, 848, 0); });
  add("MF4 without its identification", "00000001.MF4", plain,
      [](std::vector<uint8_t>& b) { std::memset(b.data(), 0, 64); });
  add("MFC with a damaged LZSS stream", "00000002.MFC", compressed,
      [](std::vector<uint8_t>& b) { b[b.size() / 2] ^= 0x5A; });
  add("MFC with a window of 2^32-1 bytes", "00000002.MFC", compressed,
      [](std::vector<uint8_t>& b) { std::memset(b.data() + 24, 0xFF, 4); });
  add("MFC cut inside its header", "00000002.MFC", compressed,
      [](std::vector<uint8_t>& b) { b.resize(25); });
  add("MFE with a damaged ciphertext", "00000003.MFE", encrypted,
      [](std::vector<uint8_t>& b) { b[b.size() / 2] ^= 0x01; });
  add("MFE of a device without a password", "00000003.MFE", encrypted,
      [](std::vector<uint8_t>& b) { b[19] ^= 0x01; });
  add("MFE cut before its tag", "00000003.MFE", encrypted,
      [](std::vector<uint8_t>& b) { b.resize(60); });

  std::vector<uint8_t> nested = plain;
  for (int depth = 0; depth <= kContainerMaxNesting; ++depth) {
    nested = tavrion_test::CompressedContainer(nested, 4096, 4, true);
  }
  add("MFC nested one level too deep", "00000002.MFC", nested, [](std::vector<uint8_t>&) {});
  // The unharmed file last: converted and deleted, so the deletion was really asked for.
  cases.push_back({"unharmed MF4", "00000001.MF4", plain});

  const std::string passwords = std::string(TAVRION_SOURCE_DIR) + "/examples/passwords.json";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const bool unharmed = i + 1 == cases.size();
    SCOPED_TRACE(c.recipe);
    const fs::path in = work / ("in" + std::to_string(i));
    const fs::path out = work / ("out" + std::to_string(i));
    fs::create_directories(in);
    fs::create_directories(out);
    const fs::path file = in / c.name;
    {
      std::ofstream f(file, std::ios::binary);
      f.write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    }
    std::vector<std::string> args = {"tavrion", "-d",         "-p",       passwords,
                                     "-O",      out.string(), in.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int code = 0;
    {
      const Watchdog watchdog(c.recipe);
      code = programMain(int(args.size()), argv.data());
    }
    if (unharmed) {
      EXPECT_EQ(code, 0);
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    EXPECT_NE(code, 0);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadBytes(file.string()), c.bytes);
  }
  fs::remove_all(work);
}

// Records with hostile values (bus channels, identifiers, DLCs, data lengths and flags out of
// their ranges) read as valid MDF: the whole chain behind the reader, transport-protocol and
// multiplex handlers, sink and output writer, must take them. Converted or refused, the run
// ends with an exit code and a failed input stays as it was.
TEST_F(HostileInput, HostileRecordValuesThroughTheProgram) {
  char pattern[] = "/tmp/tavrion-hostile-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path work = pattern;
  const std::vector<uint8_t> plain = ExampleMf4();
  std::vector<std::pair<size_t, size_t>> records;  // data of every DT block
  for (size_t at : BlockOffsets(plain)) {
    if (std::memcmp(&plain[at], "##DT", 4) == 0) {
      records.emplace_back(at + 24, size_t(LoadLe64(plain, at + 8)) - 24);
    }
  }
  ASSERT_FALSE(records.empty());
  std::mt19937_64 rng(5);
  const fs::path in = work / "in";
  const fs::path file = in / "00000001.MF4";
  fs::create_directories(in);
  for (int i = 0; i < 120; ++i) {
    Mutant m{"example MF4 records:", plain};
    const int count = 1 + int(rng() % 6);
    for (int k = 0; k < count; ++k) {
      const auto& [start, size] = records[rng() % records.size()];
      const size_t at = start + size_t(rng() % size);
      const uint8_t v = rng() % 4 == 0 ? 0xFF : uint8_t(rng());
      m.bytes[at] = v;
      m.recipe += " [" + std::to_string(at) + "]=" + std::to_string(v);
    }
    {
      std::ofstream f(file, std::ios::binary);
      f.write(reinterpret_cast<const char*>(m.bytes.data()), std::streamsize(m.bytes.size()));
    }
    const fs::path out = work / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args = {"tavrion", "-O", out.string(), in.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int code = 0;
    const uint64_t libraryErrors = mdfLogBridgeErrorCount();
    {
      const Watchdog watchdog(m.recipe);
      gLargestRefused = 0;
      code = programMain(int(args.size()), argv.data());
    }
    EXPECT_EQ(gLargestRefused, 0u) << m.recipe;
    EXPECT_EQ(ReadBytes(file.string()), m.bytes) << m.recipe;
    if (code != 0) continue;
    EXPECT_EQ(mdfLogBridgeErrorCount(), libraryErrors)
        << m.recipe << ": converted although the library logged an error";
    EXPECT_TRUE(fs::exists(out / "in_out" / "00000001_out.MF4")) << m.recipe;
  }
  fs::remove_all(work);
}

}  // namespace

#include "signaldata.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The failure of a scratch-file call that just failed, with the errno value it left.
cFailure_t systemFailure(cReason_t reason, uint64_t first) {
  cFailure_t failure{};
  failureSetSystem(&failure, reason, errno, first);
  return failure;
}

// Index memory per distinct value: its entry and table slots, beyond its bytes, each counted
// twice for the vectors' growth.
constexpr uint64_t kIndexCostPerValue = 96;
// Bytes of the signal data gathered before they go to their stream.
constexpr size_t kDataBuffer = size_t{64} << 10;
// Chunks of the partitions' scratch file: their buffers share a part of the budget.
constexpr size_t kMinChunk = size_t{4} << 10;
constexpr size_t kMaxChunk = size_t{64} << 10;

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// A hash of a value's bytes under a seed of the run, so that no input can choose which values
// share a partition.
uint64_t valueHash(const uint8_t* bytes, size_t size, uint64_t seed) {
  uint64_t h = mix(seed ^ (size * 0x9E3779B97F4A7C15ull));
  size_t at = 0;
  for (; size - at >= 8; at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + at, 8);
    h = mix(h ^ word);
  }
  uint64_t tail = 0;
  if (size > at) {
    std::memcpy(&tail, bytes + at, size - at);
  }
  return mix(h ^ tail ^ 0x5851F42D4C957F2Dull);
}

uint64_t runSeed() {
  static const uint64_t seed =
      mix(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return seed;
}

const uint8_t* valueOf(const cBusMsgHelper_t& record, uint32_t* size) {
  *size = static_cast<uint32_t>(strSize(&record.dataBytes));
  return reinterpret_cast<const uint8_t*>(strData(&record.dataBytes));
}

// The distinct values seen so far and a number of each (its tag): the values' bytes one behind
// the other, and an open-addressing table of their entries.
class cValueIndex_t {
 public:
  // The tag of the value; a value not seen before is entered with newTag (*isNew set).
  uint64_t find(const uint8_t* bytes, uint32_t size, uint64_t hash, uint64_t newTag, bool* isNew) {
    if ((entries_.size() + 1) * 2 > slots_.size()) {
      grow();
    }
    const auto h32 = static_cast<uint32_t>(hash >> 32);
    const size_t mask = slots_.size() - 1;
    for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
      const uint32_t held = slots_[slot];
      if (held == 0) {
        slots_[slot] = static_cast<uint32_t>(entries_.size() + 1);
        entries_.push_back({bytes_.size(), size, h32, newTag, static_cast<size_t>(hash)});
        if (size > 0) {
          bytes_.insert(bytes_.end(), bytes, bytes + size);
        }
        *isNew = true;
        return newTag;
      }
      const cEntry_t& entry = entries_[held - 1];
      if (entry.hash == h32 && entry.size == size &&
          (size == 0 || std::memcmp(bytes_.data() + entry.at, bytes, size) == 0)) {
        *isNew = false;
        return entry.tag;
      }
    }
  }
  void clear() {
    std::vector<uint8_t>().swap(bytes_);
    std::vector<cEntry_t>().swap(entries_);
    std::vector<uint32_t>().swap(slots_);
  }

 private:
  struct cEntry_t {
    size_t at;
    uint32_t size;
    uint32_t hash;  // the high half of the value's hash
    uint64_t tag;
    size_t slotHash;  // the low half, which places it in the table
  };
  std::vector<uint8_t> bytes_;
  std::vector<cEntry_t> entries_;
  std::vector<uint32_t> slots_;  // entry index + 1; 0 for a free slot

  void grow() {
    const size_t size = std::max<size_t>(1024, slots_.size() * 2);
    slots_.assign(size, 0);
    const size_t mask = size - 1;
    for (size_t index = 0; index < entries_.size(); ++index) {
      size_t slot = entries_[index].slotHash & mask;
      while (slots_[slot] != 0) {
        slot = (slot + 1) & mask;
      }
      slots_[slot] = static_cast<uint32_t>(index + 1);
    }
  }
};

// The signal data's entries, gathered and written to their stream in large pieces; a failed
// write is told to the failure slot with the bytes that reached the stream.
class cEntryWriter_t {
 public:
  cEntryWriter_t(cStream_t* data, cFailure_t* failure)
      : data_(data), failure_(failure), buffer_(new uint8_t[kDataBuffer]) {}
  // Appends the entry of a value; false when the stream refuses it.
  bool put(const uint8_t* bytes, uint32_t size) {
    uint8_t length[4];
    for (int index = 0; index < 4; ++index) {
      length[index] = static_cast<uint8_t>(size >> (8 * index));
    }
    written_ += 4 + uint64_t{size};
    return append(length, 4) && append(bytes, size);
  }
  bool flush() {
    const int64_t put = used_ > 0 ? streamWrite(data_, buffer_.get(), used_) : 0;
    const bool ok = put == static_cast<int64_t>(used_);
    flushed_ += static_cast<uint64_t>(put > 0 ? put : 0);
    used_ = 0;
    return ok || failureReport(failure_, systemFailure(cReason_SignalDataScratchWrite, flushed_));
  }
  // Flushes, and has the stream write what it still holds itself: only then did every entry
  // reach its file.
  bool finish() {
    return flush() &&
           (streamSeek(data_, 0, 2) == static_cast<int64_t>(flushed_) ||
            failureReport(failure_, systemFailure(cReason_SignalDataScratchWrite, flushed_)));
  }
  [[nodiscard]] uint64_t written() const { return written_; }

 private:
  cStream_t* data_;
  cFailure_t* failure_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  uint64_t written_ = 0;  // entry bytes put, flushed or not
  uint64_t flushed_ = 0;  // bytes the stream took

  bool append(const uint8_t* bytes, size_t size) {
    while (size > 0) {
      if (used_ == kDataBuffer && !flush()) {
        return false;
      }
      const size_t taken = std::min(size, kDataBuffer - used_);
      std::memcpy(buffer_.get() + used_, bytes, taken);
      used_ += taken;
      bytes += taken;
      size -= taken;
    }
    return true;
  }
};

// Streams of bytes in one scratch file, each in chunks that end in the position of the stream's
// next chunk: any number of streams grow side by side, each written and read in order through a
// buffer of one chunk, and memory holds only the chunks of the streams in use.
class cChunkFile_t {
 public:
  struct cStreamInfo_t {
    uint64_t first = 0;  // position of the first chunk
    uint64_t size = 0;   // bytes of the stream
  };

  // Failed writes and reads are told to the failure slot.
  cChunkFile_t(cStream_t* file, size_t chunk, cFailure_t* failure)
      : file_(file), chunk_(chunk), failure_(failure) {}
  ~cChunkFile_t() { streamClose(file_); }
  cChunkFile_t(const cChunkFile_t&) = delete;
  cChunkFile_t& operator=(const cChunkFile_t&) = delete;

  [[nodiscard]] size_t chunk() const { return chunk_; }
  [[nodiscard]] size_t payload() const { return chunk_ - 8; }
  uint64_t reserve() {
    const uint64_t at = end_;
    end_ += chunk_;
    return at;
  }
  bool write(uint64_t at, const uint8_t* bytes) {
    writing_ = true;
    const int64_t put = streamSeek(file_, static_cast<int64_t>(at), 0) == static_cast<int64_t>(at)
                            ? streamWrite(file_, bytes, chunk_)
                            : -1;
    written_ += static_cast<uint64_t>(put > 0 ? put : 0);
    return put == static_cast<int64_t>(chunk_) || writeFailed();
  }
  bool read(uint64_t at, uint8_t* bytes) {
    // The seek away from written bytes writes what the file stream still holds of them.
    if (writing_) {
      writing_ = false;
      if (streamSeek(file_, 0, 1) < 0) {
        return writeFailed();
      }
    }
    return (streamSeek(file_, static_cast<int64_t>(at), 0) == static_cast<int64_t>(at) &&
            streamRead(file_, bytes, chunk_) == static_cast<int64_t>(chunk_)) ||
           failureReport(failure_, {cReason_SignalDataScratchRead, 0, 0, 0, {}});
  }

 private:
  cStream_t* file_;
  size_t chunk_;
  cFailure_t* failure_;
  uint64_t end_ = 0;
  uint64_t written_ = 0;  // bytes the file took
  bool writing_ = false;  // written since the last read

  bool writeFailed() {
    return failureReport(failure_, systemFailure(cReason_SignalDataScratchWrite, written_));
  }
};

class cChunkWriter_t {
 public:
  cChunkWriter_t(cChunkFile_t& file, cChunkFile_t::cStreamInfo_t& info)
      : file_(file), info_(info), buffer_(new uint8_t[file.chunk()]) {
    at_ = file_.reserve();
    info_.first = at_;
    info_.size = 0;
  }
  bool put(const void* bytes, size_t size) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
      if (used_ == file_.payload() && !flushChunk()) {
        return false;
      }
      const size_t taken = std::min(size, file_.payload() - used_);
      std::memcpy(buffer_.get() + used_, from, taken);
      used_ += taken;
      from += taken;
      size -= taken;
      info_.size += taken;
    }
    return true;
  }
  // Writes the last chunk.
  bool finish() { return writeChunk(0); }

 private:
  cChunkFile_t& file_;
  cChunkFile_t::cStreamInfo_t& info_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
  uint64_t at_ = 0;

  bool flushChunk() {
    const uint64_t next = file_.reserve();
    if (!writeChunk(next)) {
      return false;
    }
    at_ = next;
    used_ = 0;
    return true;
  }
  bool writeChunk(uint64_t next) {
    std::memset(buffer_.get() + used_, 0, file_.payload() - used_);
    std::memcpy(buffer_.get() + file_.payload(), &next, 8);
    return file_.write(at_, buffer_.get());
  }
};

class cChunkReader_t {
 public:
  cChunkReader_t(cChunkFile_t& file, const cChunkFile_t::cStreamInfo_t& info)
      : file_(file), buffer_(new uint8_t[file.chunk()]), next_(info.first), left_(info.size) {
    held_ = file_.payload();  // nothing held: the first get reads the first chunk
    taken_ = held_;
  }
  // The next size bytes; false when the stream ends before them or a read fails.
  bool get(void* bytes, size_t size) {
    auto* to = static_cast<uint8_t*>(bytes);
    if (size > left_) {
      return false;
    }
    while (size > 0) {
      if (taken_ == held_) {
        if (!file_.read(next_, buffer_.get())) {
          return false;
        }
        std::memcpy(&next_, buffer_.get() + file_.payload(), 8);
        taken_ = 0;
      }
      const size_t now = std::min(size, held_ - taken_);
      std::memcpy(to, buffer_.get() + taken_, now);
      taken_ += now;
      to += now;
      size -= now;
      left_ -= now;
    }
    return true;
  }

 private:
  cChunkFile_t& file_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t next_;
  uint64_t left_;
  size_t held_;
  size_t taken_;
};

// Every value in the budget: one pass, each new value's offset taken as it comes.
bool indexedInMemory(cRecordStore_t& store, cEntryWriter_t& data,
                     const std::function<void(const cBusMsgHelper_t&, uint64_t)>& visit,
                     cFailure_t* failure) {
  cValueIndex_t index;
  const uint64_t seed = runSeed();
  bool ok = true;
  const bool read = store.forEach([&](const cBusMsgHelper_t& record) {
    uint32_t size = 0;
    const uint8_t* bytes = valueOf(record, &size);
    bool isNew = false;
    const uint64_t offset =
        index.find(bytes, size, valueHash(bytes, size, seed), data.written(), &isNew);
    if (isNew) {
      ok = data.put(bytes, size) && ok;
    }
    visit(record, offset);
  });
  if (!read) {
    return failureReport(failure, store.failure());
  }
  return ok && data.finish();
}

// The values split into partitions that each fit in the budget:
// 1. every value goes to its partition's stream S (in record order);
// 2. each partition is indexed on its own: every value's number among the partition's distinct
//    values goes to the partition's stream K (a number one above those before it is new);
// 3. in record order, each new value's entry goes to the signal data, and its offset to the
//    partition's stream O, by its number;
// 4. each partition's offsets, read into memory, turn K into every record's offset, stream R;
// 5. in record order, each record takes the next offset of its partition's R.
bool indexedInPartitions(cRecordStore_t& store, const cScratchPlace_t& place, size_t budget,
                         uint64_t partitions, cEntryWriter_t& data,
                         const std::function<void(const cBusMsgHelper_t&, uint64_t)>& visit,
                         cFailure_t* failure) {
  using cInfo_t = cChunkFile_t::cStreamInfo_t;
  const size_t count = static_cast<size_t>(partitions);
  const size_t chunk = std::clamp<size_t>(budget / (2 * count + 2) / 8 * 8, kMinChunk, kMaxChunk);
  cStream_t* file = place.fs != nullptr ? fsOpenScratch(place.fs, place.folder.data(),
                                                        static_cast<int64_t>(place.folder.size()))
                                        : nullptr;
  if (file == nullptr) {
    return failureReport(failure, systemFailure(cReason_SignalDataScratchOpen, 0));
  }
  cChunkFile_t chunks(file, chunk, failure);
  std::vector<cInfo_t> values(count), numbers(count), offsets(count), joined(count);
  std::vector<uint32_t> distinct(count, 0);
  const uint64_t seed = runSeed();
  const auto partitionOf = [&](const uint8_t* bytes, uint32_t size) {
    return static_cast<size_t>(valueHash(bytes, size, seed) % partitions);
  };
  bool ok = true;

  {  // 1
    std::vector<std::unique_ptr<cChunkWriter_t>> writers;
    for (cInfo_t& info : values) writers.push_back(std::make_unique<cChunkWriter_t>(chunks, info));
    ok = store.forEach([&](const cBusMsgHelper_t& record) {
      uint32_t size = 0;
      const uint8_t* bytes = valueOf(record, &size);
      cChunkWriter_t& writer = *writers[partitionOf(bytes, size)];
      ok = ok && writer.put(&size, 4) && writer.put(bytes, size);
    }) && ok;
    for (auto& writer : writers) ok = writer->finish() && ok;
  }
  // 2
  std::vector<uint8_t> value;
  for (size_t p = 0; ok && p < count; ++p) {
    cValueIndex_t index;
    cChunkReader_t reader(chunks, values[p]);
    cChunkWriter_t writer(chunks, numbers[p]);
    for (uint64_t left = values[p].size; ok && left > 0;) {
      uint32_t size = 0;
      ok = reader.get(&size, 4) && size <= left - 4;
      value.resize(size);
      ok = ok && reader.get(value.data(), size);
      if (!ok) {
        break;
      }
      left -= 4 + uint64_t{size};
      bool isNew = false;
      const auto number = static_cast<uint32_t>(
          index.find(value.data(), size, valueHash(value.data(), size, seed), distinct[p], &isNew));
      distinct[p] += isNew ? 1 : 0;
      ok = writer.put(&number, 4);
    }
    ok = writer.finish() && ok;
  }
  {  // 3
    std::vector<std::unique_ptr<cChunkReader_t>> readers;
    std::vector<std::unique_ptr<cChunkWriter_t>> writers;
    for (size_t p = 0; p < count; ++p) {
      readers.push_back(std::make_unique<cChunkReader_t>(chunks, numbers[p]));
      writers.push_back(std::make_unique<cChunkWriter_t>(chunks, offsets[p]));
    }
    std::vector<uint32_t> seen(count, 0);
    ok = ok && store.forEach([&](const cBusMsgHelper_t& record) {
      uint32_t size = 0;
      const uint8_t* bytes = valueOf(record, &size);
      const size_t p = partitionOf(bytes, size);
      uint32_t number = 0;
      ok = ok && readers[p]->get(&number, 4);
      if (ok && number == seen[p]) {
        ++seen[p];
        const uint64_t offset = data.written();
        ok = data.put(bytes, size) && writers[p]->put(&offset, 8);
      }
    });
    for (auto& writer : writers) ok = writer->finish() && ok;
  }
  // 4
  std::vector<uint64_t> table;
  for (size_t p = 0; ok && p < count; ++p) {
    table.resize(distinct[p]);
    cChunkReader_t offsetReader(chunks, offsets[p]);
    ok = offsetReader.get(table.data(), table.size() * 8);
    cChunkReader_t numberReader(chunks, numbers[p]);
    cChunkWriter_t writer(chunks, joined[p]);
    for (uint64_t left = numbers[p].size / 4; ok && left > 0; --left) {
      uint32_t number = 0;
      ok = numberReader.get(&number, 4) && number < table.size() && writer.put(&table[number], 8);
    }
    ok = writer.finish() && ok;
  }
  std::vector<uint64_t>().swap(table);
  if (!ok || !data.finish()) {
    return false;
  }
  // 5
  std::vector<std::unique_ptr<cChunkReader_t>> readers;
  for (const cInfo_t& info : joined)
    readers.push_back(std::make_unique<cChunkReader_t>(chunks, info));
  return store.forEach([&](const cBusMsgHelper_t& record) {
    uint32_t size = 0;
    const uint8_t* bytes = valueOf(record, &size);
    uint64_t offset = 0;
    ok = ok && readers[partitionOf(bytes, size)]->get(&offset, 8);
    if (ok) {
      visit(record, offset);
    }
  }) && ok;
}

}  // namespace

bool signalDataForEach(cRecordStore_t& store, const cScratchPlace_t& place, size_t budget,
                       cStream_t* data, uint64_t* size,
                       const std::function<void(const cBusMsgHelper_t&, uint64_t)>& visit,
                       cFailure_t* failure) {
  failureSet(failure, cReason_None);
  if (data == nullptr || size == nullptr) {
    return failureSet(failure, cReason_SignalDataScratchOpen);
  }
  // Every value counted as distinct: the most the index can need.
  const uint64_t records = store.size();
  const uint64_t valueBytes = store.bytes();
  const uint64_t need = records * kIndexCostPerValue + 2 * valueBytes;
  const uint64_t partitions = budget == 0 ? records : (need + budget - 1) / budget;
  // The first failure is the cause; one that left no reason of its own is the records'
  // read-back or, failing that, a partition's.
  cFailure_t why{};
  cEntryWriter_t entries(data, &why);
  const bool ok = partitions <= 1
                      ? indexedInMemory(store, entries, visit, &why)
                      : indexedInPartitions(store, place, budget, partitions, entries, visit, &why);
  *size = entries.written();
  if (!ok) {
    failureReport(&why, store.failure());
    failureReport(&why, {cReason_SignalDataScratchRead, 0, 0, 0, {}});
    if (failure != nullptr) {
      *failure = why;
    }
  }
  return ok;
}

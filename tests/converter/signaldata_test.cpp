#include "signaldata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stream.h"

namespace {

// Every value its own entry, in the order the values come, repeated ones too: the offsets rise
// with the records, as readers take them. Values of 0 to 70 bytes that repeat near and far, more
// bytes of them than the buffer holds.
TEST(OutputSignalData, EveryValueHasItsOwnEntryInRecordOrder) {
  std::vector<std::vector<uint8_t>> values;
  for (int i = 0; i < 40000; ++i) {
    const int kind = i % 7 == 0 ? i % 13 : i;  // a few values again and again, the rest new
    std::vector<uint8_t> value(size_t(kind % 71));
    for (size_t b = 0; b < value.size(); ++b) value[b] = uint8_t(kind * 31 + int(b));
    values.push_back(value);
  }
  values.push_back(values[5]);  // the last one an old one

  cStream_t* stream = memoryStreamNew();
  ASSERT_NE(stream, nullptr);
  cSignalDataWriter_t writer(stream);
  std::vector<uint64_t> offsets;
  for (const std::vector<uint8_t>& value : values) {
    offsets.push_back(writer.put(value.data(), uint32_t(value.size())));
  }
  cFailure_t failure{};
  ASSERT_TRUE(writer.finish(&failure));
  EXPECT_EQ(failure.reason, cReason_None);

  uint64_t held = 0;
  const uint8_t* bytes = memoryStreamData(stream, &held);
  const std::vector<uint8_t> data(bytes, bytes + held);
  ASSERT_GT(data.size(), cSignalDataWriter_t::kBufferSize);
  EXPECT_EQ(writer.size(), data.size());
  uint64_t at = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(offsets[i], at) << i;
    ASSERT_LE(at + 4, data.size());
    const uint32_t length = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 |
                            uint32_t(data[at + 2]) << 16 | uint32_t(data[at + 3]) << 24;
    ASSERT_EQ(length, values[i].size()) << i;
    ASSERT_LE(at + 4 + length, data.size());
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + int64_t(at) + 4,
                                   data.begin() + int64_t(at + 4 + length)),
              values[i])
        << i;
    at += 4 + length;
  }
  EXPECT_EQ(at, data.size());
  streamClose(stream);
}

}  // namespace

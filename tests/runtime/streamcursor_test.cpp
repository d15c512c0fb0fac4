/*
 * Tests a cursor that takes the stream's position at cursorInit as its base and reads or writes at
 * base plus its own pos, whatever the stream's position is when the access happens. A failed
 * access leaves pos unchanged, so it can be repeated once the stream has grown. Values are read
 * little-endian unless the call ends in Be, and strings round-trip through the same stream.
 */
#include "streamcursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Leaves the position at the end of the written bytes, so each test seeks before cursorInit if it
// wants another base.
cStream_t* memoryWith(const std::vector<uint8_t>& bytes) {
  cStream_t* m = memoryStreamNew();
  streamWrite(m, bytes.data(), bytes.size());
  return m;
}

TEST(StreamCursor, ReadsFromItsOwnPlace) {
  std::vector<uint8_t> bytes(30);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  bytes[20] = 0x12;
  bytes[21] = 0x34;
  bytes[22] = 0x56;
  bytes[23] = 0x78;
  cStream_t* m = memoryWith(bytes);
  ASSERT_EQ(streamSeek(m, 20, 0), 20);
  cStreamCursor_t c = cursorInit(m);
  EXPECT_EQ(c.base, 20);
  streamSeek(m, 3, 0);  // moved elsewhere in between

  uint32_t be = 0;
  EXPECT_TRUE(cursorReadU32Be(&c, &be));
  EXPECT_EQ(be, 0x12345678u);
  EXPECT_EQ(c.pos, 4);
  // Rewinding pos rereads bytes 20 to 23, this time as little-endian.
  c.pos = 0;
  uint32_t le = 0;
  EXPECT_TRUE(cursorReadU32(&c, &le));
  EXPECT_EQ(le, 0x78563412u);

  uint16_t u16 = 0;
  EXPECT_TRUE(cursorReadU16(&c, &u16));
  // Bytes 24 and 25 hold 0x18 and 0x19, read low byte first; the skip then passes byte 26, and
  // byte 27 (nonzero) reads as true.
  EXPECT_EQ(u16, 0x1918u);
  EXPECT_TRUE(cursorSkip(&c, 1));
  bool flag = false;
  EXPECT_TRUE(cursorReadBool(&c, &flag));
  EXPECT_TRUE(flag);
  EXPECT_EQ(c.pos, 8);

  // Reading 3 bytes where 2 are left fails and leaves the cursor.
  uint8_t rest[3];
  EXPECT_FALSE(cursorReadBytes(&c, rest, 3));
  EXPECT_EQ(c.pos, 8);
  EXPECT_FALSE(cursorReadU32Be(nullptr, &be));
  EXPECT_FALSE(cursorReadU32Be(&c, nullptr));
  streamClose(m);
}

TEST(StreamCursor, FailedReadCanBeRepeatedAfterGrowth) {
  cStream_t* m = memoryWith({1, 2, 3});
  streamSeek(m, 0, 0);
  cStreamCursor_t c = cursorInit(m);
  uint64_t v = 0;
  EXPECT_FALSE(cursorReadU64(&c, &v));
  EXPECT_EQ(c.pos, 0);
  // The cursor's base is still 0, so the eight bytes now present satisfy the same read that failed
  // before.
  streamSeek(m, 0, 2);
  const uint8_t more[5] = {4, 5, 6, 7, 8};
  streamWrite(m, more, 5);
  EXPECT_TRUE(cursorReadU64(&c, &v));
  EXPECT_EQ(v, 0x0807060504030201u);

  // Skipping past the end succeeds, the next read fails.
  EXPECT_TRUE(cursorSkip(&c, 100));
  uint8_t b = 0;
  EXPECT_FALSE(cursorReadU8(&c, &b));
  streamClose(m);
}

TEST(StreamCursor, WritesAndStringsRoundTrip) {
  cStream_t* m = memoryStreamNew();
  cStreamCursor_t w = cursorInit(m);
  const uint16_t a = 0xBEEF;
  const double d = 2.5;
  cString_t text;
  strInit(&text);
  strAssign(&text, "a text longer than twenty-two characters", 40);
  EXPECT_TRUE(cursorWriteU16(&w, &a));
  EXPECT_TRUE(cursorWriteF64(&w, &d));
  EXPECT_TRUE(cursorWriteString(&w, &text));
  // 50 is 2 for the u16, 8 for the double and the 40 text bytes.
  EXPECT_EQ(w.pos, 50);

  cStreamCursor_t r = cursorInit(m);
  // Reset so the reader starts at the first written byte, whatever position the writes left the
  // stream at.
  r.base = 0;
  uint16_t a2 = 0;
  double d2 = 0;
  EXPECT_TRUE(cursorReadU16(&r, &a2));
  EXPECT_TRUE(cursorReadF64(&r, &d2));
  EXPECT_EQ(a2, a);
  EXPECT_EQ(d2, d);

  cString_t read;
  strInit(&read);
  strAssign(&read, "prefix:", 7);
  EXPECT_TRUE(cursorReadString(&r, &read, 40));
  EXPECT_EQ(std::string(strData(&read), size_t(strSize(&read))),
            "prefix:a text longer than twenty-two characters");
  // Nothing remains past pos 50, so the read fails and the string keeps its 7 + 40 = 47 bytes.
  EXPECT_FALSE(cursorReadString(&r, &read, 1));
  EXPECT_EQ(strSize(&read), 47);
  strFree(&text);
  strFree(&read);
  streamClose(m);
}

TEST(StreamCursor, FailsWhenTheStreamCannotBePlaced) {
  // A window clamps a seek beyond its end: the access must not read elsewhere.
  cStream_t* m = memoryWith({1, 2, 3, 4, 5, 6, 7, 8});
  cStream_t* win = windowStreamNew(m, 0, 4);
  cStreamCursor_t c = cursorInit(win);
  // Pos 6 lies past the window's 4 bytes, where a seek would be clamped to 4.
  c.pos = 6;
  uint8_t b = 0;
  EXPECT_FALSE(cursorReadU8(&c, &b));
  EXPECT_EQ(b, 0);
  const uint8_t v = 9;
  EXPECT_FALSE(cursorWriteU8(&c, &v));
  streamClose(win);
  streamClose(m);
}

}  // namespace

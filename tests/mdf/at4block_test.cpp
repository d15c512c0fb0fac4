/*
 * Tests of the MDF 4 attachment block. Most cases write an At4Block into a MemoryStreamBuf behind
 * a 64-byte zero prefix, read it back into a fresh block, and check the raw bytes, the fields that
 * were read and what ReadData extracts to a file or a stream. The fixture gives each process its
 * own temporary folder and collects the library's log lines as "function: text", so a case can
 * assert exactly what was logged. The cases cover embedded, compressed, referenced and empty
 * files, the folder policy for referenced names, sources that cannot be taken, a full disk,
 * damaged or short payloads, blocks written by other tools, and the property listing.
 */
#include "at4block.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdf/cryptoutil.h"
#include "mdf/mdflogstream.h"
#include "mdf/zlibutil.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::At4Block;
using test_support::GetLe;
using test_support::MemoryStreamBuf;

class At4BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps separate test processes from sharing or removing
    // each other's files.
    folder_ =
        std::filesystem::temp_directory_path() / ("at4block_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    // The location's function name is kept as a prefix because the failure tests compare whole
    // lines such as "Write: Attachment left out of the file. ...".
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation& location, mdf::MdfLogSeverity, const std::string& text) {
          log_.push_back(location.function + ": " + text);
        });
  }
  void TearDown() override {
    // The log function is cleared first, so no later log line reaches a fixture whose log_ is
    // already gone.
    mdf::MdfLogStream::SetLogFunction1({});
    std::filesystem::remove_all(folder_);
  }

  std::string MakeFile(const std::string& name, const std::string& content) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  static std::string ReadFile(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Builds text that deflates well: pieces like "sample 0;" (9 chars), then "sample 9;" and
  // "sample 18;", each numbered by the current length modulo 97, cut to exactly size bytes.
  static std::string Repetitive(size_t size) {
    std::string text;
    while (text.size() < size) {
      text += "sample " + std::to_string(text.size() % 97) + ";";
    }
    text.resize(size);
    return text;
  }
  // Writes the attachment behind a 64-byte stand-in for the identification
  // block and reads it back into a new block.
  static void WriteAndReadBack(At4Block& out, MemoryStreamBuf& file, At4Block& in) {
    // Replacing the whole buffer with 64 zeros drops anything written before, so the fixture's
    // file can be reused, and the block's offsets always start past 64.
    file.Bytes(std::vector<uint8_t>(64, 0));
    ASSERT_GT(out.Write(file), 0U);
    // Write returns the block's length, 0 on failure; Read expects the stream positioned at the
    // block's own address, Index().
    mdf::detail::SetFilePosition(file, out.Index());
    in.Read(file);
  }

  std::filesystem::path folder_;
  std::vector<std::string> log_;
};

TEST_F(At4BlockTest, EmbeddedFileLayoutAndRoundTrip) {
  const std::string content = "CAN database\n\0with a zero byte";
  const std::string source = MakeFile("network.dbc", content);
  At4Block out;
  out.FileName(source);
  out.FileType("application/x-dbc");
  out.CreatorIndex(3);
  out.IsEmbedded(true);
  MemoryStreamBuf file;
  At4Block in;
  WriteAndReadBack(out, file, in);

  // The two texts come first, the block after them.
  const auto& bytes = file.Bytes();
  const auto at = static_cast<size_t>(out.Index());
  // Each block starts on an 8-byte boundary.
  EXPECT_EQ(at % 8, 0U);
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 68), "##TX");
  EXPECT_EQ(
      std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4),
      "##AT");
  // The fixed part is 96 bytes: a 24-byte header (id, reserved, length, link count), 4 links of 8
  // bytes and 40 data bytes. So the length is 96 plus the embedded bytes.
  EXPECT_EQ(GetLe(bytes, at + 8, 8), 96U + content.size());
  EXPECT_EQ(GetLe(bytes, at + 16, 8), 4U);
  EXPECT_EQ(GetLe(bytes, at + 24, 8), 0U);
  // The file name text is written first, right after the 64-byte prefix. The MIME type text lies
  // between it and the block.
  EXPECT_EQ(GetLe(bytes, at + 32, 8), 64U);
  EXPECT_GT(GetLe(bytes, at + 40, 8), 64U);
  EXPECT_LT(GetLe(bytes, at + 40, 8), at);
  EXPECT_EQ(GetLe(bytes, at + 48, 8), 0U);
  EXPECT_EQ(GetLe(bytes, at + 56, 2), 0x0005U);  // embedded, MD5
  EXPECT_EQ(GetLe(bytes, at + 58, 2), 3U);
  EXPECT_EQ(GetLe(bytes, at + 60, 4), 0U);
  // Bytes 64 to 80 hold the raw 16-byte MD5, which in hex must equal the digest string of the
  // source file.
  std::vector<uint8_t> md5(bytes.begin() + static_cast<long>(at) + 64,
                           bytes.begin() + static_cast<long>(at) + 80);
  EXPECT_EQ(mdf::detail::ByteArrayToHexString(md5), mdf::CreateMd5FileString(source));
  // Uncompressed, the original size and the embedded size are the same.
  EXPECT_EQ(GetLe(bytes, at + 80, 8), content.size());
  EXPECT_EQ(GetLe(bytes, at + 88, 8), content.size());
  EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(at) + 96, bytes.end()), content);
  EXPECT_EQ(out.DataPosition(), out.Index() + 96);

  EXPECT_EQ(in.FileName(), source);
  EXPECT_EQ(in.FileType(), "application/x-dbc");
  EXPECT_EQ(in.CreatorIndex(), 3);
  EXPECT_TRUE(in.IsEmbedded());
  EXPECT_FALSE(in.IsCompressed());
  EXPECT_EQ(in.Md5(), mdf::CreateMd5FileString(source));
  EXPECT_EQ(in.OriginalSize(), content.size());
  EXPECT_EQ(in.DataPosition(), out.DataPosition());

  const std::string extracted = (folder_ / "extracted.dbc").string();
  // Extraction works both to a path and into a stream. Neither path logs anything.
  in.ReadData(file, extracted);
  EXPECT_EQ(ReadFile(extracted), content);
  MemoryStreamBuf stream;
  in.ReadData(file, stream);
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), content);
  EXPECT_TRUE(log_.empty());
}

// An extraction is written under a name of its own beside the destination, "<name>.<number>.part",
// and takes the destination's name only once whole.
TEST_F(At4BlockTest, ExtractionIsWrittenUnderAPartNameBesideItsDestination) {
  At4Block out;
  out.FileName(MakeFile("network.dbc", "CAN database"));
  out.IsEmbedded(true);
  MemoryStreamBuf file;
  At4Block in;
  WriteAndReadBack(out, file, in);

  // Non-blocking, so the read below returns at once with whatever events ReadData has already
  // queued for the folder.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder_.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  in.ReadData(file, (folder_ / "extracted.dbc").string());
  alignas(inotify_event) char buffer[4096];
  const ssize_t got = read(watch, buffer, sizeof buffer);
  close(watch);
  ASSERT_GT(got, 0);
  std::vector<std::string> events;
  // Each event is a fixed header followed by event->len bytes of name, so the offset advances by
  // both.
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    const char* kind = (event->mask & IN_CREATE) != 0       ? "created "
                       : (event->mask & IN_MOVED_FROM) != 0 ? "renamed from "
                                                            : "renamed to ";
    events.push_back(std::string(kind) + (event->len > 0 ? event->name : ""));
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  ASSERT_EQ(events.size(), 3U);
  EXPECT_TRUE(std::regex_match(events[0], std::regex("created extracted\\.dbc\\.[0-9]+\\.part")))
      << events[0];
  // The rename starts from the same part file that was created, and the final name appears only
  // with the rename.
  EXPECT_EQ(events[1], "renamed from " + events[0].substr(std::string("created ").size()));
  EXPECT_EQ(events[2], "renamed to extracted.dbc");
}

TEST_F(At4BlockTest, CompressedEmbeddedFileIsInflatedOnExtraction) {
  const std::string content = Repetitive(100000);
  At4Block out;
  out.FileName(MakeFile("trace.asc", content));
  out.IsEmbedded(true);
  out.IsCompressed(true);
  MemoryStreamBuf file;
  At4Block in;
  WriteAndReadBack(out, file, in);

  std::vector<uint8_t> deflated;
  ASSERT_TRUE(mdf::DeflateFile(out.FileName(), deflated));
  // The stored payload is exactly what DeflateFile makes of the same file. Because the text
  // repeats, it is under a tenth of the 100000 bytes.
  EXPECT_EQ(in.EmbeddedSize(), deflated.size());
  EXPECT_LT(in.EmbeddedSize(), content.size() / 10);
  EXPECT_EQ(in.OriginalSize(), content.size());
  EXPECT_EQ(in.BlockLength(), 96U + deflated.size());
  // 0x0007 is embedded, compressed and MD5, the same three bits the listing test shows as
  // "Embedded,Compressed,MD5".
  EXPECT_EQ(in.Flags(), 0x0007);

  const std::string extracted = (folder_ / "extracted.asc").string();
  in.ReadData(file, extracted);
  EXPECT_EQ(ReadFile(extracted), content);
  MemoryStreamBuf stream;
  in.ReadData(file, stream);
  EXPECT_EQ(stream.Bytes().size(), content.size());
}

TEST_F(At4BlockTest, ReferencedFileIsCopiedAndChecked) {
  const std::string content = "referenced, not embedded";
  const std::string source = MakeFile("calibration.hex", content);
  At4Block out;
  out.FileName(source);
  out.IsCompressed(true);  // stored, but nothing is embedded without the embedded bit
  MemoryStreamBuf file;
  At4Block in;
  WriteAndReadBack(out, file, in);
  // Referenced, the block has only its 96 fixed bytes. It is also the last thing in the buffer.
  EXPECT_EQ(in.BlockLength(), 96U);
  EXPECT_EQ(in.EmbeddedSize(), 0U);
  EXPECT_EQ(in.OriginalSize(), content.size());
  // 0x0006 means the compressed and MD5 bits are set and the embedded bit is clear.
  EXPECT_EQ(in.Flags(), 0x0006);
  EXPECT_EQ(file.Bytes().size(), static_cast<size_t>(in.Index()) + 96);

  // The name was stored as given (absolute here): it is read only when the
  // policy allows names outside the MDF file's folder.
  const mdf::detail::ReferencedFilePolicy any_name{"", true};
  const std::string copy = (folder_ / "copy.hex").string();
  MakeFile("copy.hex", "old content to be replaced");
  in.ReadData(file, copy, any_name);
  EXPECT_EQ(ReadFile(copy), content);
  in.ReadData(file, source, any_name);  // the same file: nothing to copy, digest still right
  EXPECT_EQ(ReadFile(source), content);
  MemoryStreamBuf stream;
  in.ReadData(file, stream, any_name);
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), content);

  // A changed source no longer matches the digest taken when it was attached;
  // the earlier copy stays as it was.
  MakeFile("calibration.hex", "changed");
  // The digest check fails before the destination is replaced.
  EXPECT_THROW(in.ReadData(file, copy, any_name), std::runtime_error);
  EXPECT_EQ(ReadFile(copy), content);
  std::filesystem::remove(source);
  // A missing source throws as well, here when extracting into a stream.
  EXPECT_THROW(in.ReadData(file, stream, any_name), std::runtime_error);
}

TEST_F(At4BlockTest, ReferencedFileNamesResolveInTheFolderOfTheMdfFile) {
  // The name comes from the file: it is looked for beside the MDF file, and a
  // name that leads elsewhere is refused unless the policy allows it.
  std::filesystem::create_directories(folder_ / "mdf" / "sub");
  MakeFile("mdf/sub/setup.txt", "inside");
  MakeFile("secret.txt", "outside");
  // A link inside the MDF file's folder that points outside it. The loop below expects it to be
  // refused, so the check goes by where the name really leads.
  std::filesystem::create_symlink(folder_ / "secret.txt", folder_ / "mdf" / "link.txt");
  const mdf::detail::ReferencedFilePolicy beside{(folder_ / "mdf" / "data.mf4").string(), false};
  const std::string extracted = (folder_ / "extracted.txt").string();

  // A referenced attachment as another writer stores it: the name text and
  // the AT block without digest or payload.
  const auto referenced = [](const std::string& name) {
    std::vector<uint8_t> bytes(64, 0);
    std::vector<uint8_t> text(name.begin(), name.end());
    text.push_back(0);
    const int64_t name_link = test_support::AppendBlock(bytes, "##TX", {}, text);
    const int64_t at =
        test_support::AppendBlock(bytes, "##AT", {0, name_link, 0, 0}, std::vector<uint8_t>(40, 0));
    auto file = std::make_unique<MemoryStreamBuf>(bytes);
    auto block = std::make_unique<At4Block>();
    mdf::detail::SetFilePosition(*file, at);
    block->Read(*file);
    return std::make_pair(std::move(block), std::move(file));
  };

  auto [inside, inside_file] = referenced("sub/setup.txt");
  EXPECT_EQ(inside->FileName(), "sub/setup.txt");
  inside->ReadData(*inside_file, extracted, beside);
  EXPECT_EQ(ReadFile(extracted), "inside");
  MemoryStreamBuf stream;
  inside->ReadData(*inside_file, stream, beside);
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), "inside");
  // A file read from a stream has no folder: its relative names are refused too.
  EXPECT_THROW(inside->ReadData(*inside_file, stream, {}), std::runtime_error);

  // The four names are an absolute path, a parent step, a nested step that climbs out, and the
  // symlink. Each one must be refused.
  for (const std::string& name : {(folder_ / "secret.txt").string(), std::string("../secret.txt"),
                                  std::string("sub/../../secret.txt"), std::string("link.txt")}) {
    auto [block, file] = referenced(name);
    // The destination is removed first, so the check after the refusal shows that nothing was
    // created for this name.
    std::filesystem::remove(extracted);
    EXPECT_THROW(block->ReadData(*file, extracted, beside), std::runtime_error) << name;
    EXPECT_FALSE(std::filesystem::exists(extracted)) << name;
    MemoryStreamBuf refused;
    EXPECT_THROW(block->ReadData(*file, refused, beside), std::runtime_error) << name;
    // The refusal comes before any byte reaches the stream.
    EXPECT_TRUE(refused.Bytes().empty()) << name;
  }
  // Allowed, a name leading out is read where it leads.
  auto [outside, outside_file] = referenced("../secret.txt");
  MemoryStreamBuf allowed;
  outside->ReadData(*outside_file, allowed, {beside.mdf_file, true});
  EXPECT_EQ(std::string(allowed.Bytes().begin(), allowed.Bytes().end()), "outside");
}

TEST_F(At4BlockTest, EmptyEmbeddedFile) {
  At4Block out;
  out.FileName(MakeFile("empty.txt", ""));
  out.IsEmbedded(true);
  MemoryStreamBuf file;
  At4Block in;
  WriteAndReadBack(out, file, in);
  EXPECT_EQ(in.BlockLength(), 96U);
  EXPECT_EQ(in.EmbeddedSize(), 0U);
  // This is the MD5 of empty input, since a zero-length file still gets a digest.
  EXPECT_EQ(in.Md5(), "D41D8CD98F00B204E9800998ECF8427E");
  const std::string extracted = (folder_ / "extracted.txt").string();
  in.ReadData(file, extracted);
  // Even with no payload, extraction creates the destination as an empty file.
  EXPECT_TRUE(std::filesystem::exists(extracted));
  EXPECT_EQ(std::filesystem::file_size(extracted), 0U);
}

TEST_F(At4BlockTest, WrittenOnce) {
  At4Block block;
  block.FileName(MakeFile("a.txt", "abc"));
  block.IsEmbedded(true);
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  const uint64_t length = block.Write(file);
  // 99 is the 96 fixed bytes plus the 3 bytes "abc". The name text written before the block is not
  // counted.
  EXPECT_EQ(length, 99U);
  file.ResetWriteCount();
  // A second Write returns the same length without writing a byte, as the reset write count shows.
  EXPECT_EQ(block.Write(file), 99U);
  EXPECT_EQ(file.WriteCount(), 0U);
}

TEST_F(At4BlockTest, AFileThatCannotBeTakenLeavesTheBlockOutForGood) {
  struct Case {
    const char* name;
    bool embedded;
    bool folder;  ///< the name is a folder's, else nothing's
    const char* reason;
  };
  // The reasons are the system's error texts for a missing path and for a directory. They appear
  // verbatim in the single log line.
  const std::vector<Case> cases = {
      {"referenced, missing", false, false, "No such file or directory"},
      {"embedded, missing", true, false, "No such file or directory"},
      {"embedded, a folder", true, true, "Is a directory"},
      {"referenced, a folder", false, true, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = (folder_ / "attached").string();
    std::filesystem::remove_all(name);
    if (c.folder) {
      std::filesystem::create_directory(name);
    }
    log_.clear();
    At4Block block;
    block.FileName(name);
    block.IsEmbedded(c.embedded);
    MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
    EXPECT_EQ(block.Write(file), 0U);
    EXPECT_TRUE(block.IsLeftOut());
    // A block that is left out gets no address and writes nothing, not even its name text.
    EXPECT_EQ(block.Index(), 0);
    EXPECT_EQ(file.WriteCount(), 0U);
    EXPECT_EQ(log_, std::vector<std::string>{"Write: Attachment left out of the file. Error: " +
                                             std::string(c.reason) + ", File: " + name});
    // Said once; a file that turns up later does not bring it back.
    std::filesystem::remove_all(name);
    MakeFile("attached", "late");
    EXPECT_EQ(block.Write(file), 0U);
    EXPECT_EQ(file.WriteCount(), 0U);
    EXPECT_EQ(log_.size(), 1U);
  }
}

TEST_F(At4BlockTest, FullDiskIsLoggedAndGivesZero) {
  At4Block block;
  block.FileName(MakeFile("a.txt", "abc"));
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  // 100 bytes past the prefix hold the name text but not the 96-byte block. Write must give 0 and
  // log one line.
  file.MaxSize(64 + 100);  // room for the name text, not for the block
  EXPECT_EQ(block.Write(file), 0U);
  ASSERT_EQ(log_.size(), 1U);
  EXPECT_EQ(log_[0].rfind("Write: Attachment File error. Error: ", 0), 0U) << log_[0];
}

TEST_F(At4BlockTest, ExtractionFailures) {
  const std::string content = Repetitive(5000);
  At4Block plain;
  plain.FileName(MakeFile("plain.txt", content));
  plain.IsEmbedded(true);
  MemoryStreamBuf plain_file;
  At4Block plain_in;
  WriteAndReadBack(plain, plain_file, plain_in);

  const std::string extracted = (folder_ / "out.txt").string();
  At4Block unread;
  // A block that was never read has no payload position, and extracting from it throws
  // invalid_argument.
  EXPECT_THROW(unread.ReadData(plain_file, extracted), std::invalid_argument);

  // A flipped payload byte fails the digest check: no file is left behind,
  // and an earlier file of that name stays as it was.
  auto bytes = plain_file.Bytes();
  // One bit flipped ten bytes into the payload keeps the size right but breaks the MD5.
  bytes[static_cast<size_t>(plain_in.DataPosition()) + 10] ^= 0x01;
  MemoryStreamBuf damaged(bytes);
  EXPECT_THROW(plain_in.ReadData(damaged, extracted), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(extracted));
  MakeFile("out.txt", "earlier");
  EXPECT_THROW(plain_in.ReadData(damaged, extracted), std::runtime_error);
  EXPECT_EQ(ReadFile(extracted), "earlier");

  // A payload cut short.
  bytes.resize(bytes.size() - 1);
  MemoryStreamBuf cut(bytes);
  EXPECT_THROW(plain_in.ReadData(cut, extracted), std::ios_base::failure);
  EXPECT_EQ(ReadFile(extracted), "earlier");
  MemoryStreamBuf stream;
  EXPECT_THROW(plain_in.ReadData(cut, stream), std::ios_base::failure);

  // A destination that cannot be opened.
  EXPECT_THROW(plain_in.ReadData(plain_file, (folder_ / "no" / "such" / "dir").string()),
               std::ios_base::failure);

  // A damaged zlib stream.
  At4Block packed;
  packed.FileName(plain.FileName());
  packed.IsEmbedded(true);
  packed.IsCompressed(true);
  MemoryStreamBuf packed_file;
  At4Block packed_in;
  WriteAndReadBack(packed, packed_file, packed_in);
  auto packed_bytes = packed_file.Bytes();
  // Bytes 2 to 11 of the deflated payload are scrambled, leaving the first two bytes, the zlib
  // stream header, as they are.
  for (size_t i = 2; i < 12; ++i) {
    packed_bytes[static_cast<size_t>(packed_in.DataPosition()) + i] ^= 0x5A;
  }
  MemoryStreamBuf packed_damaged(packed_bytes);
  EXPECT_THROW(packed_in.ReadData(packed_damaged, extracted), std::ios_base::failure);
  EXPECT_EQ(ReadFile(extracted), "earlier");

  // Only the earlier file and the attached ones are left in the folder.
  std::vector<std::string> names;
  // No ".part" file or partial extraction is left after any of the failures above.
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"out.txt", "plain.txt"}));
}

TEST_F(At4BlockTest, InflatingStopsAtTheOriginalSize) {
  // 64 KiB of zeros deflate to a few dozen bytes; the block claims 10.
  const std::string zeros(65536, '\0');
  At4Block out;
  out.FileName(MakeFile("zeros.bin", zeros));
  out.IsEmbedded(true);
  out.IsCompressed(true);
  MemoryStreamBuf file;
  At4Block in;
  WriteAndReadBack(out, file, in);
  auto bytes = file.Bytes();
  // Links sit at offset 24 + 8k, so slot 4 + 3 = 7 lands at 24 + 56 = 80, the original size field.
  test_support::SetLink(bytes, in.Index(), 4 + 3, 10);  // original size, after the 4 links
  MemoryStreamBuf small(bytes);
  At4Block claims_less;
  mdf::detail::SetFilePosition(small, in.Index());
  claims_less.Read(small);
  ASSERT_EQ(claims_less.OriginalSize(), 10U);

  MemoryStreamBuf stream;
  // Inflating stops once the claimed 10 bytes are out, and it throws instead of writing the
  // remaining 64 KiB. The stream gets at most 10 bytes.
  EXPECT_THROW(claims_less.ReadData(small, stream), std::ios_base::failure);
  EXPECT_LE(stream.Bytes().size(), 10U);
  const std::string extracted = (folder_ / "zeros.out").string();
  // Extraction to a file with the false size fails too, and the part file is not left under the
  // destination's name.
  EXPECT_THROW(claims_less.ReadData(small, extracted), std::ios_base::failure);
  EXPECT_FALSE(std::filesystem::exists(extracted));

  // The true size inflates in full.
  MemoryStreamBuf whole;
  in.ReadData(file, whole);
  EXPECT_EQ(whole.Bytes().size(), zeros.size());
}

TEST_F(At4BlockTest, ReadsForeignBlockWithoutDigest) {
  // An attachment as another tool wrote it: MD5 bytes present, flag not set,
  // a flag bit unknown here kept, no texts.
  std::vector<uint8_t> bytes(64, 0);
  std::vector<uint8_t> data;
  // Flags 0x0011 have the MD5 bit (0x0004) clear and an unknown bit 0x0010 set. Then come creator
  // index 7, 4 reserved bytes, 16 digest bytes, original size 4, embedded size 4, and the payload
  // "abcd".
  test_support::PutLe(data, 0x0011, 2);
  test_support::PutLe(data, 7, 2);
  test_support::PutLe(data, 0, 4);
  for (int i = 0; i < 16; ++i) data.push_back(static_cast<uint8_t>(0xA0 + i));
  test_support::PutLe(data, 4, 8);
  test_support::PutLe(data, 4, 8);
  data.insert(data.end(), {'a', 'b', 'c', 'd'});
  const int64_t at = test_support::AppendBlock(bytes, "##AT", {0, 0, 0, 0}, data);
  MemoryStreamBuf file(bytes);
  mdf::detail::SetFilePosition(file, at);

  At4Block block;
  // Read reports 96 here; the 4 payload bytes are not part of that count.
  EXPECT_EQ(block.Read(file), 96U);
  EXPECT_EQ(block.Flags(), 0x0011);
  EXPECT_EQ(block.CreatorIndex(), 7);
  // The digest bytes are present, but without the flag no digest is reported, and extraction below
  // does no check.
  EXPECT_FALSE(block.Md5().has_value());
  EXPECT_EQ(block.FileName(), "");
  EXPECT_EQ(block.DataPosition(), at + 96);
  MemoryStreamBuf stream;
  block.ReadData(file, stream);
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), "abcd");

  // An embedded size far beyond the file neither allocates by it nor reads on.
  for (size_t i = 0; i < 8; ++i) {
    // Sets the embedded size field at offset 88 to six 0xFF bytes, which gives 0xFFFFFFFFFFFF, far
    // beyond the buffer.
    bytes[static_cast<size_t>(at) + 88 + i] = i < 6 ? 0xFF : 0x00;
  }
  MemoryStreamBuf huge(bytes);
  mdf::detail::SetFilePosition(huge, at);
  At4Block damaged;
  damaged.Read(huge);
  EXPECT_EQ(damaged.EmbeddedSize(), 0xFFFFFFFFFFFFU);
  // The read fails on the short stream instead of allocating 2^48 - 1 bytes first.
  EXPECT_THROW(damaged.ReadData(huge, stream), std::ios_base::failure);
}

TEST_F(At4BlockTest, Listing) {
  At4Block fresh;
  fresh.IsEmbedded(true);
  mdf::BlockPropertyList rows;
  // A block that was never written still lists its rows. The empty labels separate the header,
  // link and information sections.
  fresh.GetBlockProperty(rows);
  std::vector<std::string> labels;
  for (const auto& row : rows) labels.push_back(row.Label());
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "Header", "Address", "Type", "Length", "Links", "", "Links", "Next AT",
                        "File Name TX", "Mime Type TX", "Comment MD", "", "Information", "Flags",
                        "Creator Index", "Original Size [byte]", "Embedded Size [byte]"}));
  // Row 13 is the Flags row, whose value names the set bits.
  EXPECT_EQ(rows[13].Value(), "Embedded");
  EXPECT_EQ(rows[7].Description(), "Link to next attach");

  const std::string source = MakeFile("signals.csv", "1,2,3");
  At4Block out;
  out.FileName(source);
  out.FileType("text/csv");
  out.IsEmbedded(true);
  out.IsCompressed(true);
  MemoryStreamBuf file;
  At4Block in;
  WriteAndReadBack(out, file, in);
  rows.clear();
  in.GetBlockProperty(rows);
  const auto find = [&rows](const std::string& label) {
    for (const auto& row : rows) {
      if (row.Label() == label) return row;
    }
    return mdf::BlockProperty("<none>", "");
  };
  // The value is the bare file name, and the full stored path is the description.
  EXPECT_EQ(find("File Name").Value(), "signals.csv");
  EXPECT_EQ(find("File Name").Description(), source);
  EXPECT_EQ(find("File Name TX").Description(), source);
  EXPECT_EQ(find("File Type").Value(), "text/csv");
  EXPECT_EQ(find("Flags").Value(), "Embedded,Compressed,MD5");
  EXPECT_EQ(find("MD5 Checksum").Value(), mdf::CreateMd5FileString(source));
  EXPECT_EQ(find("Original Size [byte]").Value(), "5");

  At4Block referenced;
  referenced.FileName(source);
  At4Block referenced_in;
  // The shared buffer can be reused because WriteAndReadBack resets it to the 64-byte prefix
  // first.
  WriteAndReadBack(referenced, file, referenced_in);
  rows.clear();
  referenced_in.GetBlockProperty(rows);
  EXPECT_EQ(find("Flags").Value(), "MD5");
  // Without a MIME type text, the listing has no "File Type" row at all.
  EXPECT_EQ(find("File Type").Label(), "<none>");  // no MIME type text written
}

}  // namespace

// Every link of a file leads to a block of a kind that the format allows at
// that link. A file whose link leads to a block of another kind (a channel
// where a source belongs, a data block where a name belongs, XML where only a
// plain text may stand) is refused, and the reason names the block that holds
// the link and the link, the block's position, the kinds the link allows and
// the kind found. Each case below changes one link of a file that reads whole,
// in either version.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mdf/blockproperty.h"
#include "mdf/mdfreader.h"
#include "mdf3filebytes.h"
#include "mdf4blockbytes.h"
#include "mdferrorlog.h"
#include "memorystreambuf.h"
#include "si4block.h"

namespace {

using test_support::AppendBlock;
using test_support::MemoryStreamBuf;
using test_support::PutLe;
using test_support::SetLink;

/// The reason the reader logs for refusing the structure of a file (what
/// follows "Error: "); empty when the structure reads.
std::string StructureError(const std::vector<uint8_t>& bytes) {
  test_support::MdfErrorLog log;
  mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
  const bool read = reader.ReadEverythingButData();
  if (read) {
    return log.lines.empty() ? std::string() : "read, yet logged: " + log.lines.front();
  }
  if (log.lines.empty()) {
    return "refused without a reason";
  }
  const std::string& line = log.lines.front();
  const size_t reason = line.find("Error: ");
  return reason == std::string::npos ? line : line.substr(reason + 7);
}

std::string WrongKind(int64_t position, const std::string& expected, const std::string& found) {
  return "The block at " + mdf::ToHexString(position) + " is linked as " + expected + " but is " +
         found;
}

/// The block that holds the link, of the kind its bytes give, and the link, as they lead a
/// reason: "The CN block at 0x4C0 (link 3): ".
std::string HeldBy(const std::vector<uint8_t>& bytes, int64_t holder, size_t index, bool mdf4) {
  const auto at = static_cast<size_t>(holder) + (mdf4 ? 2 : 0);
  return "The " + std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 2)) +
         " block at " + mdf::ToHexString(holder) + " (link " + std::to_string(index) + "): ";
}

/// An MDF 4 file with a block of every kind the reader follows links to: a
/// header with its file history, attachment, event and channel hierarchy; a
/// data group whose channel group has a source, a sample reduction and two
/// channels, one with a value-to-text conversion, unit, comment and
/// attachment, one of variable length with its signal data.
struct Mdf4File {
  std::vector<uint8_t> bytes;
  int64_t hd = 0, fh = 0, dg = 0, cg = 0, si = 0, cc = 0, cn = 0, vlsd = 0;
  int64_t dt = 0, sd = 0, sr = 0, rd = 0, at = 0, ev = 0, ch = 0;
  int64_t name = 0, xml = 0, cn_comment = 0;

  Mdf4File() {
    const std::string ids = "MDF     4.11    Links   ";
    bytes.assign(ids.begin(), ids.end());
    PutLe(bytes, 0, 4);
    PutLe(bytes, 411, 2);
    bytes.resize(64, 0);
    hd = AppendBlock(bytes, "##HD", std::vector<int64_t>(6, 0), std::vector<uint8_t>(32, 0));
    xml = Text("##MD", "<HDcomment><TX>File</TX></HDcomment>");
    SetLink(bytes, hd, 5, xml);
    fh = AppendBlock(bytes, "##FH", {0, Text("##MD", "<FHcomment><TX>Made</TX></FHcomment>")},
                     std::vector<uint8_t>(16, 0));
    SetLink(bytes, hd, 1, fh);

    std::vector<uint8_t> at_data(40, 0);
    at = AppendBlock(bytes, "##AT", {0, Text("##TX", "setup.txt"), Text("##TX", "text/plain"), 0},
                     at_data);
    SetLink(bytes, hd, 3, at);

    name = Text("##TX", "Rpm");
    std::vector<uint8_t> si_data(8, 0);
    si_data[0] = 1;  // ECU
    si = AppendBlock(bytes, "##SI", {Text("##TX", "ECU"), Text("##TX", "Bus 1"), 0}, si_data);
    std::vector<uint8_t> cc_data;
    PutLe(cc_data, 7, 1);  // value to text
    PutLe(cc_data, 0, 3);
    PutLe(cc_data, 2, 2);                    // references
    PutLe(cc_data, 1, 2);                    // values
    cc_data.resize(cc_data.size() + 16, 0);  // range
    PutLe(cc_data, std::bit_cast<uint64_t>(1.0), 8);
    cc = AppendBlock(bytes, "##CC",
                     {Text("##TX", "Gear"), 0, 0, 0, Text("##TX", "one"), Text("##TX", "other")},
                     cc_data);

    std::vector<uint8_t> sd_data;
    for (const std::string value : {"ab", "cde"}) {
      PutLe(sd_data, value.size() + 1, 4);
      sd_data.insert(sd_data.end(), value.begin(), value.end());
      sd_data.push_back(0);
    }
    sd = AppendBlock(bytes, "##SD", {}, sd_data);
    vlsd = AppendBlock(bytes, "##CN", {0, 0, Text("##TX", "Label"), 0, 0, sd, 0, 0},
                       ChannelData(1, 7, 8, 0));
    cn_comment = Text("##MD", "<CNcomment><TX>Engine speed</TX></CNcomment>");
    cn = AppendBlock(bytes, "##CN", {vlsd, 0, name, si, cc, 0, Text("##TX", "rpm"), cn_comment, at},
                     ChannelData(0, 0, 0, 1));

    std::vector<uint8_t> records;
    for (uint64_t record = 0; record < 2; ++record) {
      PutLe(records, record, 8);
      PutLe(records, record == 0 ? 0 : 7, 8);
    }
    dt = AppendBlock(bytes, "##DT", {}, records);
    std::vector<uint8_t> reduced(48, 0);
    rd = AppendBlock(bytes, "##RD", {}, reduced);
    std::vector<uint8_t> sr_data;
    PutLe(sr_data, 1, 8);                             // reduced samples
    PutLe(sr_data, std::bit_cast<uint64_t>(1.0), 8);  // interval
    PutLe(sr_data, 1, 1);                             // time
    PutLe(sr_data, 0, 7);
    sr = AppendBlock(bytes, "##SR", {0, rd}, sr_data);

    std::vector<uint8_t> cg_data;
    PutLe(cg_data, 0, 8);   // record id
    PutLe(cg_data, 2, 8);   // records
    PutLe(cg_data, 0, 8);   // flags, path separator, reserved
    PutLe(cg_data, 16, 4);  // data bytes
    PutLe(cg_data, 0, 4);   // invalidation bytes
    cg = AppendBlock(bytes, "##CG", {0, cn, Text("##TX", "Engine"), si, sr, 0}, cg_data);
    dg = AppendBlock(bytes, "##DG", {0, cg, dt, 0}, std::vector<uint8_t>(8, 0));
    SetLink(bytes, hd, 0, dg);

    std::vector<uint8_t> ev_data;
    PutLe(ev_data, 0, 1);  // recording
    PutLe(ev_data, 1, 1);  // time
    PutLe(ev_data, 0, 6);
    PutLe(ev_data, 1, 4);                    // scopes
    PutLe(ev_data, 1, 2);                    // attachments
    ev_data.resize(ev_data.size() + 10, 0);  // creator, sync base
    PutLe(ev_data, std::bit_cast<uint64_t>(1.0), 8);
    ev = AppendBlock(bytes, "##EV", {0, 0, 0, Text("##TX", "Start"), 0, cg, at}, ev_data);
    SetLink(bytes, hd, 4, ev);
    std::vector<uint8_t> ch_data;
    PutLe(ch_data, 1, 4);  // elements
    PutLe(ch_data, 0, 4);
    ch = AppendBlock(bytes, "##CH", {0, 0, Text("##TX", "Engine"), 0, dg, cg, cn}, ch_data);
    SetLink(bytes, hd, 2, ch);
  }

  int64_t Text(const std::string& id, const std::string& text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return AppendBlock(bytes, id, {}, data);
  }

  /// A channel of 64 bits at byte_offset; its attachment count.
  static std::vector<uint8_t> ChannelData(uint8_t type, uint8_t data_type, uint32_t byte_offset,
                                          uint16_t attachments) {
    std::vector<uint8_t> data;
    PutLe(data, type, 1);
    PutLe(data, 0, 1);  // sync type
    PutLe(data, data_type, 1);
    PutLe(data, 0, 1);  // bit offset
    PutLe(data, byte_offset, 4);
    PutLe(data, 64, 4);  // bits
    PutLe(data, 0, 4);   // flags
    PutLe(data, 0, 4);   // invalidation bit
    PutLe(data, 0, 2);   // precision, reserved
    PutLe(data, attachments, 2);
    data.resize(72, 0);
    return data;
  }
};

TEST(LinkKinds, Mdf4LinkToAnotherKindIsRefused) {
  const Mdf4File good;
  ASSERT_EQ(StructureError(good.bytes), "");

  struct Relinked {
    int64_t holder = 0;
    size_t index = 0;
    int64_t target = 0;
  };
  struct Case {
    const char* link;
    std::function<Relinked(Mdf4File&)> relink;  ///< changes one link, gives it
    std::string expected;
    std::string found;
  };
  const auto link = [](int64_t Mdf4File::*owner, size_t index, int64_t Mdf4File::*target) {
    return [owner, index, target](Mdf4File& file) {
      SetLink(file.bytes, file.*owner, index, file.*target);
      return Relinked{file.*owner, index, file.*target};
    };
  };
  // A block appended at the end, which the link given then leads to and
  // which is of the wrong kind.
  const auto appended = [](int64_t Mdf4File::*owner, size_t index,
                           std::function<int64_t(Mdf4File&)> make) {
    return [owner, index, make](Mdf4File& file) {
      const int64_t block = make(file);
      SetLink(file.bytes, file.*owner, index, block);
      return Relinked{file.*owner, index, block};
    };
  };
  const Case cases[] = {
      // Chains.
      {"next data group", link(&Mdf4File::dg, 0, &Mdf4File::cg), "DG", "CG"},
      {"first channel", link(&Mdf4File::cg, 1, &Mdf4File::si), "CN", "SI"},
      {"next channel", link(&Mdf4File::cn, 0, &Mdf4File::dt), "CN", "DT"},
      {"file history", link(&Mdf4File::hd, 1, &Mdf4File::name), "FH", "TX"},
      {"attachment", link(&Mdf4File::hd, 3, &Mdf4File::cn), "AT", "CN"},
      {"event", link(&Mdf4File::hd, 4, &Mdf4File::ch), "EV", "CH"},
      {"channel hierarchy", link(&Mdf4File::hd, 2, &Mdf4File::ev), "CH", "EV"},
      {"sample reduction", link(&Mdf4File::cg, 4, &Mdf4File::rd), "SR", "RD"},
      // Sources, conversions and compositions.
      {"channel's source", link(&Mdf4File::cn, 3, &Mdf4File::vlsd), "SI", "CN"},
      {"group's source", link(&Mdf4File::cg, 3, &Mdf4File::at), "SI", "AT"},
      {"conversion", link(&Mdf4File::cn, 4, &Mdf4File::cg), "CC", "CG"},
      {"inverse conversion", link(&Mdf4File::cc, 3, &Mdf4File::name), "CC", "TX"},
      {"conversion reference", link(&Mdf4File::cc, 4, &Mdf4File::si), "TX, MD or CC", "SI"},
      {"composition", link(&Mdf4File::cn, 1, &Mdf4File::si), "CA or CN", "SI"},
      // Texts and comments.
      {"channel's name", link(&Mdf4File::cn, 2, &Mdf4File::dt), "TX", "DT"},
      // XML read before as a comment, and XML read first as a path.
      {"group's name as XML", link(&Mdf4File::cg, 2, &Mdf4File::xml), "TX", "MD"},
      {"source's path as XML", link(&Mdf4File::si, 1, &Mdf4File::cn_comment), "TX", "MD"},
      {"channel's comment", link(&Mdf4File::cn, 7, &Mdf4File::si), "TX or MD", "SI"},
      {"channel's unit", link(&Mdf4File::cn, 6, &Mdf4File::cc), "TX or MD", "CC"},
      {"file history's comment", link(&Mdf4File::fh, 1, &Mdf4File::dg), "TX or MD", "DG"},
      // Data.
      {"data group's data", link(&Mdf4File::dg, 2, &Mdf4File::sd), "DT, DZ, DL, HL, DV or LD",
       "SD"},
      {"channel's data", link(&Mdf4File::vlsd, 5, &Mdf4File::dg), "SD, DZ, DL, HL, CG, CN or AT",
       "DG"},
      {"reduction's data", link(&Mdf4File::sr, 1, &Mdf4File::dt), "RD, DZ, DL, HL, RV or LD", "DT"},
      {"header list",
       [](Mdf4File& file) {
         const int64_t list =
             AppendBlock(file.bytes, "##HL", {file.dt}, std::vector<uint8_t>(8, 0));
         SetLink(file.bytes, file.dg, 2, list);
         return Relinked{list, 0, file.dt};
       },
       "DL or LD", "DT"},
      {"data list entry",
       [](Mdf4File& file) {
         std::vector<uint8_t> data(8, 0);
         data[4] = 1;  // one block
         PutLe(data, 0, 8);
         const int64_t list = AppendBlock(file.bytes, "##DL", {0, file.sd}, data);
         SetLink(file.bytes, file.dg, 2, list);
         return Relinked{list, 1, file.sd};
       },
       "DT, DZ or DV", "SD"},
      {"compressed data of another kind",
       appended(&Mdf4File::dg, 2,
                [](Mdf4File& file) {
                  std::vector<uint8_t> data = {'S', 'D'};
                  data.resize(24, 0);
                  return AppendBlock(file.bytes, "##DZ", {}, data);
                }),
       "DZ of DT or DV", "DZ of SD"},
      // References found once everything is read.
      {"event's scope", link(&Mdf4File::ev, 5, &Mdf4File::name), "DG, CG or CN", "TX"},
      {"event's attachment", link(&Mdf4File::ev, 6, &Mdf4File::cn), "AT", "CN"},
      {"event's parent", link(&Mdf4File::ev, 1, &Mdf4File::cg), "EV", "CG"},
      {"hierarchy element", link(&Mdf4File::ch, 4, &Mdf4File::cg), "DG", "CG"},
      {"channel's attachment", link(&Mdf4File::cn, 8, &Mdf4File::ev), "AT", "EV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    Mdf4File file;
    const Relinked relinked = c.relink(file);
    EXPECT_EQ(StructureError(file.bytes), HeldBy(file.bytes, relinked.holder, relinked.index, true) +
                                              WrongKind(relinked.target, c.expected, c.found));
  }
}

/// An MDF 3 file with a block of every kind: a header with its comment and
/// program block, a data group with its trigger block, a channel group with
/// a comment and a sample reduction, two channels, the first with a
/// range-to-text conversion, an extension, a dependency, a comment and a long
/// name.
struct Mdf3File {
  test_support::Mdf3FileBytes file;
  int64_t hd = 0, comment = 0, pr = 0, dg = 0, tr = 0, cg = 0, sr = 0, cn = 0, cn2 = 0;
  int64_t cc = 0, range_text = 0, ce = 0, cd = 0;

  explicit Mdf3File(bool big_endian) : file(big_endian) {
    hd = file.Hd(1, "Ada");
    comment = file.Tx("File comment");
    file.Link(hd, 1, comment);
    pr = file.Begin("PR", 0);
    file.Text("program", 8);
    file.Finish(pr);
    file.Link(hd, 2, pr);

    dg = file.Dg(1, 0);
    file.Link(hd, 0, dg);
    tr = file.Begin("TR", 1);
    file.Put(0, 2);
    file.Finish(tr);
    file.Link(tr, 0, file.Tx("Trigger"));
    file.Link(dg, 2, tr);

    cg = file.Cg(0, 2, 4, 0);
    file.Link(dg, 1, cg);
    file.Link(cg, 2, file.Tx("Group"));
    sr = file.Begin("SR", 2);
    file.Put(0, 4);
    file.PutDouble(1.0);
    file.Finish(sr);
    file.PatchAt(cg + kSrLink, static_cast<uint64_t>(sr), 4);

    cn = file.Cn("Level", 0, 0, 16);
    cn2 = file.Cn("Flag", 0, 16, 16);
    file.Chain(cg, 1, {cn, cn2});
    range_text = file.Tx("Low");
    cc = file.CcHeader(12, "", 1);
    file.PutDouble(0.0);
    file.PutDouble(10.0);
    file.Put(static_cast<uint64_t>(range_text), 4);
    file.Finish(cc);
    file.Link(cn, 1, cc);
    ce = file.Begin("CE", 0);
    file.Put(5, 2);  // a type with no fields
    file.Finish(ce);
    file.Link(cn, 2, ce);
    cd = file.Begin("CD", 0);
    file.Put(0, 4);  // no dependencies
    file.Finish(cd);
    file.Link(cn, 3, cd);
    file.Link(cn, 4, file.Tx("Channel comment"));
    file.PatchAt(cn + kLongNameLink, static_cast<uint64_t>(file.Tx("Engine level")), 4);
    file.Link(dg, 3, file.End());
  }

  static constexpr int64_t kSrLink = 26;         ///< after the group's fields
  static constexpr int64_t kLongNameLink = 218;  ///< after the channel's fields
  static constexpr int64_t kFirstRangeText = 4 + 42 + 16;
};

TEST(LinkKinds, Mdf3LinkToAnotherKindIsRefused) {
  struct Case {
    const char* link;
    int64_t Mdf3File::*owner;
    int64_t offset;  ///< of the link in the owner
    int64_t Mdf3File::*target;
    const char* expected;
    const char* found;
    int index;  ///< of the link in the owner's list; -1: a text of a table, named by its place
  };
  const auto header_link = [](int index) { return int64_t{4} + 4 * index; };
  const Case cases[] = {
      {"first data group", &Mdf3File::hd, header_link(0), &Mdf3File::cg, "DG", "CG", 0},
      {"file comment", &Mdf3File::hd, header_link(1), &Mdf3File::pr, "TX", "PR", 1},
      {"program block", &Mdf3File::hd, header_link(2), &Mdf3File::comment, "PR", "TX", 2},
      {"first channel group", &Mdf3File::dg, header_link(1), &Mdf3File::cn, "CG", "CN", 1},
      {"trigger block", &Mdf3File::dg, header_link(2), &Mdf3File::cg, "TR", "CG", 2},
      {"trigger comment", &Mdf3File::tr, header_link(0), &Mdf3File::cc, "TX", "CC", 0},
      {"first channel", &Mdf3File::cg, header_link(1), &Mdf3File::dg, "CN", "DG", 1},
      {"next channel", &Mdf3File::cn, header_link(0), &Mdf3File::sr, "CN", "SR", 0},
      {"sample reduction", &Mdf3File::cg, Mdf3File::kSrLink, &Mdf3File::cn, "SR", "CN", 3},
      {"next sample reduction", &Mdf3File::sr, header_link(0), &Mdf3File::cg, "SR", "CG", 0},
      {"conversion", &Mdf3File::cn, header_link(1), &Mdf3File::ce, "CC", "CE", 1},
      {"extension", &Mdf3File::cn, header_link(2), &Mdf3File::cd, "CE", "CD", 2},
      {"dependency", &Mdf3File::cn, header_link(3), &Mdf3File::cc, "CD", "CC", 3},
      {"channel comment", &Mdf3File::cn, header_link(4), &Mdf3File::dg, "TX", "DG", 4},
      {"long name", &Mdf3File::cn, Mdf3File::kLongNameLink, &Mdf3File::cn2, "TX", "CN", 5},
      {"range text", &Mdf3File::cc, Mdf3File::kFirstRangeText, &Mdf3File::cg, "TX", "CG", -1},
  };
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big endian" : "little endian");
    {
      Mdf3File good(big_endian);
      ASSERT_EQ(StructureError(good.file.Bytes()), "");
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.link);
      Mdf3File made(big_endian);
      const int64_t target = made.*c.target;
      made.file.PatchAt(made.*c.owner + c.offset, static_cast<uint64_t>(target), 4);
      const std::vector<uint8_t>& bytes = made.file.Bytes();
      // A text of a table is named by its entry.
      const std::string held_by =
          c.index < 0 ? "The CC block at " + mdf::ToHexString(made.*c.owner) + " (text of range 0): "
                      : HeldBy(bytes, made.*c.owner, size_t(c.index), false);
      EXPECT_EQ(StructureError(bytes), held_by + WrongKind(target, c.expected, c.found));

      // A block of MDF 4 form there, as a converter leaves one behind, is named the same way.
      // A channel's conversion takes only the channel's group (see Mdf3Damaged).
      Mdf3File mixed(big_endian);
      const int64_t mdf4 = mixed.file.End();
      mixed.file.Text(std::string("##") + c.expected, 4);
      mixed.file.Raw(std::vector<uint8_t>(20, 0));
      mixed.file.PatchAt(mixed.*c.owner + c.offset, static_cast<uint64_t>(mdf4), 4);
      EXPECT_EQ(StructureError(mixed.file.Bytes()),
                std::string(c.link) == "conversion"
                    ? ""
                    : held_by + "MDF 4 header detected. This is not an MDF 3 file.");
    }
  }
}

std::string PastTheEnd(const std::string& kind, int64_t owner, uint64_t link,
                       const std::string& which, size_t end) {
  return "The " + kind + " block at " + mdf::ToHexString(owner) + " links " +
         mdf::ToHexString(link) + " (" + which + "), past the end of the file at " +
         mdf::ToHexString(static_cast<uint64_t>(end));
}

// A link is a place in the file or none: one past the end of the file, or with its top bit set
// (no negative "no link"), is refused by the block that holds it, whatever it links, and the
// reason names that block, the link and the end of the file. An MDF 3 data link may point at the
// end itself (the good file's data section holds no records there).
TEST(LinkKinds, LinksOutsideTheFileAreRefusedByTheirBlock) {
  struct Case4 {
    const char* link;
    int64_t Mdf4File::*owner;
    const char* kind;
    size_t index;
  };
  const Case4 cases4[] = {
      {"header's first data group", &Mdf4File::hd, "HD", 0},
      {"next data group", &Mdf4File::dg, "DG", 0},
      {"data group's data", &Mdf4File::dg, "DG", 2},
      {"channel's name", &Mdf4File::cn, "CN", 2},
      {"conversion reference", &Mdf4File::cc, "CC", 4},
      {"hierarchy element", &Mdf4File::ch, "CH", 6},
  };
  for (const Case4& c : cases4) {
    SCOPED_TRACE(c.link);
    for (const bool top_bit : {false, true}) {
      Mdf4File file;
      const size_t end = file.bytes.size();
      const uint64_t link = top_bit ? 0xFFFFFFFF00000000 | (file.*c.owner) : end;
      SetLink(file.bytes, file.*c.owner, c.index, static_cast<int64_t>(link));
      EXPECT_EQ(StructureError(file.bytes),
                PastTheEnd(c.kind, file.*c.owner, link, "link " + std::to_string(c.index), end));
    }
  }

  struct Case3 {
    const char* link;
    int64_t Mdf3File::*owner;
    int64_t offset;  ///< of the link in the owner
    const char* kind;
    const char* which;
  };
  const Case3 cases3[] = {
      {"first data group", &Mdf3File::hd, 4, "HD", "link 0"},
      {"data section", &Mdf3File::dg, 4 + 4 * 3, "DG", "link 3"},
      {"sample reduction", &Mdf3File::cg, Mdf3File::kSrLink, "CG", "link 3"},
      {"long name", &Mdf3File::cn, Mdf3File::kLongNameLink, "CN", "link 5"},
      {"range text", &Mdf3File::cc, Mdf3File::kFirstRangeText, "CC", "text of range 0"},
  };
  for (const Case3& c : cases3) {
    SCOPED_TRACE(c.link);
    Mdf3File made(false);
    const size_t end = made.file.Bytes().size();
    made.file.PatchAt(made.*c.owner + c.offset, end + 1, 4);
    EXPECT_EQ(StructureError(made.file.Bytes()),
              PastTheEnd(c.kind, made.*c.owner, end + 1, c.which, end));
  }
}

// A link into the file whose block the end of the file cuts, before its id is whole or inside its
// header, is told by that block's place and the end of the file (before its id is whole, or where
// an MDF 3 link leads to the end itself, behind the block that links it, as the kinds the link
// allows).
TEST(LinkKinds, ABlockTheEndOfTheFileCutsSaysWhere) {
  struct Case {
    const char* name;
    int64_t Mdf4File::*holder;
    size_t link;
    std::string cut;      // the bytes of the block that the end of the file leaves
    std::string reason;  // behind the holder, before the end of the file
  };
  const Case cases[] = {
      {"data, inside the id", &Mdf4File::dg, 2, "##", ", linked as DT, DZ, DL, HL, DV or LD, is cut off"},
      {"data, inside the header", &Mdf4File::dg, 2, std::string("##DT\0\0\0\0", 8), ""},
      {"next reduction, inside the id", &Mdf4File::sr, 0, "##S", ", linked as SR, is cut off"},
      {"next hierarchy, inside the id", &Mdf4File::ch, 0, "#", ", linked as CH, is cut off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mdf4File file;
    while (file.bytes.size() % 8 != 0) {
      file.bytes.push_back(0);
    }
    const auto block = static_cast<int64_t>(file.bytes.size());
    file.bytes.insert(file.bytes.end(), c.cut.begin(), c.cut.end());
    SetLink(file.bytes, file.*c.holder, c.link, block);
    const std::string end = mdf::ToHexString(static_cast<uint64_t>(file.bytes.size()));
    EXPECT_EQ(StructureError(file.bytes),
              c.reason.empty()
                  ? "The DT block at " + mdf::ToHexString(block) +
                        " is cut off by the end of the file at " + end
                  : HeldBy(file.bytes, file.*c.holder, c.link, true) + "The block at " +
                        mdf::ToHexString(block) + c.reason + " by the end of the file at " + end);
  }

  // An MDF 3 link may lead to the end of the file, where a data section of no
  // records starts; a block is not there.
  Mdf3File made(false);
  const auto end = static_cast<uint64_t>(made.file.End());
  made.file.Link(made.sr, 0, made.file.End());
  EXPECT_EQ(StructureError(made.file.Bytes()),
            HeldBy(made.file.Bytes(), made.sr, 0, false) + "The block at " +
                mdf::ToHexString(end) + ", linked as SR, is past the end of the file at " +
                mdf::ToHexString(end));
}

// A name or path that looks like XML is still a plain text: it is written as
// one, so that the file reads back.
TEST(LinkKinds, PlainTextLinksAreWrittenAsPlainText) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  mdf::detail::Si4Block source;
  source.Name("<ECU>");
  source.Path("<bus/>");
  source.Write(file);
  for (const int64_t text : {source.Link(0), source.Link(1)}) {
    EXPECT_EQ(std::string(file.Bytes().begin() + text, file.Bytes().begin() + text + 4), "##TX");
  }
  mdf::detail::Si4Block read;
  mdf::detail::SetFilePosition(file, source.Index());
  read.Read(file);
  EXPECT_EQ(read.Name(), "<ECU>");
  EXPECT_EQ(read.Path(), "<bus/>");
}

}  // namespace

#include "blocklinks.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "ca4block.h"
#include "cc4block.h"
#include "cg4block.h"
#include "ch4block.h"
#include "channelbitsfault.h"
#include "cn4block.h"
#include "dg4block.h"
#include "dl4block.h"
#include "ev4block.h"
#include "ld4block.h"
#include "mdf/blockproperty.h"
#include "mdf/channelgroupflag.h"
#include "mdf/datablockenums.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ievent.h"
#include "mdf/mdf4filehead.h"
#include "mdfblock.h"
#include "saturating.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kHeaderSize = 24;
/// Every file begins with it, MDF 3 and MDF 4 alike.
constexpr uint64_t kIdBlockSize = 64;

/// What a version of the format defines that the check asks of a block's
/// links, from the first version that defines it on.
struct VersionRow {
  uint16_t from;
  bool default_x;      ///< A channel's default X, and its 3 links.
  bool remote_master;  ///< A channel group's remote master, and its link.
  bool group_name;     ///< An event's group name, and its link.
};

/// 4.1 adds the default X of channels; 4.2 remote masters and events' group
/// names.
constexpr std::array<VersionRow, 3> kVersions{{
    {400, false, false, false},
    {410, true, false, false},
    {420, true, true, true},
}};

/// The last data type and conversion type of the versions known here (4.2's
/// two complex types and its bit field conversion). What a later 4.x version
/// adds to how values are read, writers also write into files of earlier
/// ones (asammdf writes the bit field conversion into 4.00 to 4.11 files),
/// and it reads there as where it is defined: only what no known version
/// defines would be read wrong.
constexpr uint8_t kLastDataType = static_cast<uint8_t>(ChannelDataType::CanOpenTime) + 2;
constexpr uint8_t kLastConversion = static_cast<uint8_t>(ConversionType::BitfieldToText);

/// Versions from here on are later than those known: they may add links,
/// data types and conversions.
constexpr uint16_t kLaterVersion = 430;

/// The row of the version: the last one it has reached.
const VersionRow& Defined(uint16_t version) {
  const VersionRow* row = kVersions.data();
  for (const VersionRow& next : kVersions) {
    if (version >= next.from) {
      row = &next;
    }
  }
  return *row;
}

/// "MDF 4.11", as the identification block writes a version.
std::string VersionText(uint16_t version) {
  const unsigned minor = version % 100;
  return "MDF " + std::to_string(version / 100) + "." + (minor < 10 ? "0" : "") +
         std::to_string(minor);
}

constexpr BlockKind Kind(const char* name) {
  return MakeBlockKind(name[0], name[1]);
}

struct KindShape {
  const char* kind;
  uint64_t links;
  bool more;  ///< Its fields or version may add links.
  uint64_t fields;
};

/// Every kind the library reads from an MDF 4 file, with its fixed links and
/// the fields its reader takes whatever their values.
constexpr std::array<KindShape, 25> kShapes{{
    {"DT", 0, false, 0},  {"SD", 0, false, 0},  {"RD", 0, false, 0},  {"DV", 0, false, 0},
    {"DI", 0, false, 0},  {"RV", 0, false, 0},  {"RI", 0, false, 0},  {"TX", 0, false, 0},
    {"MD", 0, false, 0},  {"DZ", 0, false, 24}, {"HD", 6, false, 32}, {"FH", 2, false, 16},
    {"AT", 4, false, 40}, {"DG", 4, false, 8},  {"SI", 3, false, 8},  {"SR", 2, false, 24},
    {"HL", 1, false, 8},  {"CG", 6, true, 32},  {"CN", 8, true, 72},  {"CC", 4, true, 24},
    {"CA", 1, true, 16},  {"CH", 4, true, 8},   {"EV", 5, true, 32},  {"DL", 1, true, 8},
    {"LD", 1, true, 8},
}};

BlockShape Fixed(uint64_t links, uint64_t fields) {
  return BlockShape{.links = links, .more = false, .fields = fields, .known = true};
}

BlockShape ArrayShape(const Ca4Block& array) {
  const auto has = [&array](ArrayFlag flag) {
    return (array.Flags() & static_cast<uint32_t>(flag)) != 0;
  };
  const uint64_t dimensions = array.Dimensions();
  uint64_t sum = 0;
  uint64_t product = 1;
  for (const uint64_t size : array.Shape()) {
    sum = SaturatingAdd(sum, size);
    product = SaturatingMul(product, size == 0 ? 1 : size);
  }
  uint64_t links = 1;
  if (array.Storage() == static_cast<uint8_t>(ArrayStorage::DgTemplate)) {
    links = SaturatingAdd(links, product);
  }
  for (const ArrayFlag flag : {ArrayFlag::DynamicSize, ArrayFlag::InputQuantity}) {
    if (has(flag)) {
      links = SaturatingAdd(links, 3 * dimensions);
    }
  }
  for (const ArrayFlag flag : {ArrayFlag::OutputQuantity, ArrayFlag::ComparisonQuantity}) {
    if (has(flag)) {
      links = SaturatingAdd(links, 3);
    }
  }
  if (has(ArrayFlag::Axis)) {
    links = SaturatingAdd(links, has(ArrayFlag::FixedAxis) ? dimensions : 4 * dimensions);
  }
  // The cycle counts are read as far as the block holds them: only the
  // shape and the fixed axis values are fields it must hold.
  uint64_t fields = 16 + 8 * dimensions;
  if (has(ArrayFlag::FixedAxis)) {
    fields = SaturatingAdd(fields, SaturatingMul(8, sum));
  }
  return Fixed(links, fields);
}

BlockShape ListShape(uint64_t count, uint64_t flags, uint64_t value_lists, bool invalidation) {
  const bool equal = (flags & DataListFlag::EqualLength) != 0;
  uint64_t fields = SaturatingAdd(8, equal ? 8 : SaturatingMul(8, count));
  fields = SaturatingAdd(fields, SaturatingMul(8, SaturatingMul(value_lists, count)));
  return Fixed(SaturatingAdd(1, invalidation ? SaturatingMul(2, count) : count), fields);
}

BlockShape OwnShape(const MdfBlock& block, BlockKind kind, uint16_t version) {
  // A block of the tree read from an MDF 4 file is of the class of its kind:
  // each class reads nothing but its own.
  if (kind == Kind("CG")) {
    const auto& group = static_cast<const Cg4Block&>(block);
    const bool remote =
        Defined(version).remote_master &&
        (group.Flags() & static_cast<uint16_t>(ChannelGroupFlag::RemoteMaster)) != 0;
    return Fixed(remote ? 7 : 6, 32);
  }
  if (kind == Kind("CN")) {
    const auto& channel = static_cast<const Cn4Block&>(block);
    // Before 4.1 the flag's bit meant nothing, and asked for no links.
    const bool default_x = Defined(version).default_x &&
                           (channel.Flags() & static_cast<uint32_t>(ChannelFlag::DefaultX)) != 0;
    return Fixed(8 + uint64_t{channel.NofAttachments()} + (default_x ? 3 : 0), 72);
  }
  if (kind == Kind("CC")) {
    const auto& conversion = static_cast<const Cc4Block&>(block);
    return Fixed(4 + uint64_t{conversion.NofReferences()},
                 24 + 8 * uint64_t{conversion.NofValues()});
  }
  if (kind == Kind("CA")) {
    return ArrayShape(static_cast<const Ca4Block&>(block));
  }
  if (kind == Kind("CH")) {
    return Fixed(
        SaturatingAdd(4, SaturatingMul(3, static_cast<const Ch4Block&>(block).NofElements())), 8);
  }
  if (kind == Kind("EV")) {
    const auto& event = static_cast<const Ev4Block&>(block);
    const bool group_name =
        Defined(version).group_name && (event.Flags() & EventFlag::GroupNameValid) != 0;
    return Fixed(5 + uint64_t{event.NofScopes()} + event.NofAttachments() + (group_name ? 1 : 0),
                 32);
  }
  if (kind == Kind("DL")) {
    const auto& list = static_cast<const Dl4Block&>(block);
    // Time, angle and distance values are not read: only the offsets.
    return ListShape(list.NofBlocks(), list.Flags(), 0, false);
  }
  if (kind == Kind("LD")) {
    const auto& list = static_cast<const Ld4Block&>(block);
    uint64_t value_lists = 0;
    if (list.NofBlocks() > 0) {
      for (const uint32_t flag :
           {DataListFlag::TimeValues, DataListFlag::AngleValues, DataListFlag::DistanceValues}) {
        value_lists += (list.Flags() & flag) != 0 ? 1 : 0;
      }
    }
    return ListShape(list.NofBlocks(), list.Flags(), value_lists,
                     (list.Flags() & DataListFlag::InvalidationData) != 0);
  }
  return ShapeOfKind(kind);
}

/// What a conversion type takes: a number of values and of references for
/// each entry of its table, and more besides (the default, or the fixed
/// values of a formula). The entries are counted by one of the two, whole
/// ones; the other must hold what that many entries take.
struct ConversionRow {
  const char* name;
  uint8_t values_each;
  uint8_t values_more;
  uint8_t references_each;
  uint8_t references_more;
  bool by_values;         ///< The entries counted by the values, else by the references.
  uint8_t least_entries;  ///< A table of fewer converts nothing.
  const char* takes;      ///< What a reason says the type takes.
};

/// The conversion types of MDF 4, by their number.
constexpr std::array<ConversionRow, 12> kConversions{{
    {"1:1", 0, 0, 0, 0, true, 0, "nothing"},
    {"linear", 0, 2, 0, 0, true, 0, "2 values"},
    {"rational", 0, 6, 0, 0, true, 0, "6 values"},
    {"algebraic", 0, 0, 0, 1, false, 0, "1 reference, its formula"},
    {"value to value with interpolation", 2, 0, 0, 0, true, 1,
     "2 values for each of at least 1 entry"},
    {"value to value", 2, 0, 0, 0, true, 1, "2 values for each of at least 1 entry"},
    {"value range to value", 3, 1, 0, 0, true, 0, "3 values for each entry and 1 for the default"},
    {"value to text", 1, 0, 1, 1, true, 0, "1 reference for each value and 1 for the default"},
    {"value range to text", 2, 0, 1, 1, true, 0,
     "1 reference for each 2 values and 1 for the default"},
    {"text to value", 1, 1, 1, 0, false, 0, "1 value for each reference and 1 for the default"},
    {"text to text", 0, 0, 2, 1, false, 0, "2 references for each entry and 1 for the default"},
    {"bit field to text", 1, 0, 1, 0, true, 0, "1 reference for each value"},
}};

/// Whether a conversion holds the values and references its row takes.
bool HoldsWhatItTakes(const ConversionRow& row, uint64_t values, uint64_t references) {
  const uint64_t counted = row.by_values ? values : references;
  const uint64_t each = row.by_values ? row.values_each : row.references_each;
  const uint64_t more = row.by_values ? row.values_more : row.references_more;
  // Values past whole entries are no fault: the library's own bus logging
  // writes a default behind the pairs of a value-to-value table, which its
  // reader takes as such.
  if (counted < more + each * row.least_entries) {
    return false;
  }
  const uint64_t entries = each != 0 ? (counted - more) / each : 0;
  const uint64_t other = row.by_values ? references : values;
  const uint64_t other_each = row.by_values ? row.references_each : row.values_each;
  const uint64_t other_more = row.by_values ? row.references_more : row.values_more;
  return other >= other_each * entries + other_more;
}

std::string ConversionFault(const Cc4Block& conversion, uint16_t version) {
  const uint8_t type = conversion.Type();
  const auto place = [&conversion] {
    return BlockAt(conversion.Kind(), conversion.FilePosition());
  };
  if (type > kLastConversion) {
    if (version >= kLaterVersion) {
      return {};
    }
    return place() + " has the conversion type " + std::to_string(type) + ", which " +
           VersionText(version) + " does not define: the values it converts cannot be read";
  }
  const ConversionRow& row = kConversions[type];
  const uint64_t values = conversion.NofValues();
  const uint64_t references = conversion.NofReferences();
  if (HoldsWhatItTakes(row, values, references)) {
    return {};
  }
  return place() + ", a conversion of type " + std::to_string(type) + " (" + row.name +
         "), holds " + CountOf(values, "value") + " and " + CountOf(references, "reference") +
         ", where its type takes " + row.takes + ": the values it converts cannot be read";
}

/// Why the channel's array gives its values no count: no dimension, or a
/// dimension of no element. Its product, which counts the links of a DG
/// template, takes such a size as 1; the values of the channel would be read
/// as one where the record holds more. Empty when it has no array.
std::string ArrayFault(const Cn4Block& channel) {
  const IChannelArray* array = channel.ChannelArray();
  if (array == nullptr) {
    return {};
  }
  const auto place = [&array, &channel] {
    return "the CA block at " + ToHexString(array->Index()) + " of " +
           BlockAt(channel.Kind(), channel.FilePosition());
  };
  if (array->Dimensions() == 0) {
    return place() + " has no dimension: the values of its channel cannot be counted";
  }
  const std::vector<uint64_t>& shape = array->Shape();
  for (size_t dimension = 0; dimension < shape.size(); ++dimension) {
    if (shape[dimension] == 0) {
      return place() + " has no element in its dimension " + std::to_string(dimension + 1) +
             ": the values of its channel cannot be counted";
    }
  }
  return {};
}

/// Why a conversion of the channel's, or one that it refers to (the
/// conversions of a table's entries, its inverse), cannot convert: the
/// first in the order of the tree. A list of pending blocks rather than
/// recursion: the nesting came from the file; each block once.
std::string ConversionsFault(const Cn4Block& channel, uint16_t version) {
  std::vector<const Cc4Block*> pending{channel.Cc4()};
  std::unordered_set<const Cc4Block*> seen;
  while (!pending.empty()) {
    const Cc4Block* conversion = pending.back();
    pending.pop_back();
    if (conversion == nullptr || conversion->FilePosition() <= 0 ||
        !seen.insert(conversion).second) {
      continue;
    }
    if (std::string fault = ConversionFault(*conversion, version); !fault.empty()) {
      return fault;
    }
    pending.push_back(static_cast<const Cc4Block*>(conversion->Inverse()));
    const auto& references = conversion->References();
    for (auto it = references.rbegin(); it != references.rend(); ++it) {
      if (*it && (*it)->Kind() == Kind("CC")) {
        pending.push_back(static_cast<const Cc4Block*>(it->get()));
      }
    }
  }
  return {};
}

}  // namespace

BlockShape ShapeOfKind(BlockKind kind) {
  for (const KindShape& shape : kShapes) {
    if (kind == Kind(shape.kind)) {
      return BlockShape{
          .links = shape.links, .more = shape.more, .fields = shape.fields, .known = true};
    }
  }
  return BlockShape{.more = true};
}

BlockShape ShapeOfBlock(const MdfBlock& block, uint16_t version) {
  BlockShape shape = OwnShape(block, block.Kind(), version);
  if (version >= kLaterVersion) {
    shape.more = true;
  }
  return shape;
}

bool LinkCountOfKindFits(BlockKind kind, uint64_t links) {
  const BlockShape shape = ShapeOfKind(kind);
  return shape.more ? links >= shape.links : links == shape.links;
}

bool HoldsDataAlone(BlockKind kind) {
  const BlockShape shape = ShapeOfKind(kind);
  return shape.known && shape.links == 0 && !shape.more && shape.fields == 0;
}

std::string BlockShapeFault(const MdfBlock& block, uint16_t version) {
  if (block.FilePosition() <= 0 || !block.IsMdf4()) {
    return {};
  }
  const BlockShape shape = ShapeOfBlock(block, version);
  if (!shape.known) {
    return {};
  }
  const uint64_t held = block.LinkCount();
  // Said only of a block at fault: every block of a file passes here.
  const auto place = [&block] { return BlockAt(block.Kind(), block.FilePosition()); };
  // The header's read made sure that the links lie within the length; a
  // block whose length was never written claims none.
  const uint64_t length = block.BlockLength();
  const uint64_t after_header = length - std::min(length, kHeaderSize);
  const uint64_t room = held <= after_header / 8 ? after_header - 8 * held : 0;
  if (shape.fields > room) {
    return place() + " of length " + std::to_string(block.BlockLength()) + " holds " +
           CountOf(held, "link") + ", which leave " + std::to_string(room) +
           " bytes for its fields where it has " +
           (shape.fields == kSaturated ? std::string("more than 2^64")
                                       : std::to_string(shape.fields));
  }
  if (held < shape.links) {
    return place() + " holds " + std::to_string(held) + " links where its kind has " +
           std::to_string(shape.links) + ": what they lead to can be neither read nor linked";
  }
  if (held > shape.links && !shape.more) {
    return place() + " holds " + std::to_string(held) + " links where its kind has " +
           std::to_string(shape.links) + ": its fields are not where its links end";
  }
  return {};
}

std::string ChannelValueFault(const Cn4Block& channel, uint16_t version) {
  if (channel.FilePosition() <= 0) {
    return {};
  }
  std::string fault = DataTypeFault(channel, version);
  if (fault.empty()) {
    fault = ChannelBitsFault(channel);
  }
  if (fault.empty()) {
    fault = ArrayFault(channel);
  }
  if (fault.empty()) {
    fault = ConversionsFault(channel, version);
  }
  return fault;
}

std::string Channel4ValueFault(const IChannelGroup& /*group*/, const IChannel& channel) {
  const auto* cn = dynamic_cast<const Cn4Block*>(&channel);
  return cn != nullptr ? ChannelValueFault(*cn, cn->Version()) : std::string();
}

std::string Group4FramingFault(const IChannelGroup& group) {
  const auto* cg = dynamic_cast<const Cg4Block*>(&group);
  // A group of no records has no value to take wrong (a writer whose
  // measurement failed leaves one whose record was never laid out).
  if (cg == nullptr || cg->FilePosition() <= 0 || cg->NofSamples() == 0) {
    return {};
  }
  // Records that the data cannot hold up to the counts: every record of the
  // data group, whichever group's, would be framed from a size that may be
  // the wrong one.
  if (const IDataGroup* data_group = cg->DataGroup(); data_group != nullptr) {
    if (std::string fault = Data4FramingFault(*data_group); !fault.empty()) {
      return fault;
    }
  }
  // The records of a VLSD group are values of another group's channel: its
  // own channels take no bits of them.
  if (cg->IsVlsd()) {
    return {};
  }
  return RecordsOutOfStep(*cg, cg->NofDataBytes(), cg->FilePosition(), &ChannelBitsFault);
}

std::string Data4FramingFault(const IDataGroup& data_group) {
  const auto* dg = dynamic_cast<const Dg4Block*>(&data_group);
  return dg != nullptr ? dg->RecordsBeyondData() : std::string();
}

std::string DataTypeFault(const Cn4Block& channel, uint16_t version) {
  if (version >= kLaterVersion || channel.DataType() <= kLastDataType) {
    return {};
  }
  return BlockAt(channel.Kind(), channel.FilePosition()) + " has the data type " +
         std::to_string(channel.DataType()) + ", which " + VersionText(version) +
         " does not define: its values cannot be read";
}

}  // namespace mdf::detail

namespace mdf {

uint64_t Mdf4FileHeadBytes() {
  const detail::BlockShape header = detail::ShapeOfKind(detail::MakeBlockKind('H', 'D'));
  return detail::kIdBlockSize + detail::kHeaderSize + 8 * header.links + header.fields;
}

}  // namespace mdf

#include "blocklinks.h"

#include <algorithm>
#include <array>
#include <limits>

#include "ca4block.h"
#include "cc4block.h"
#include "cg4block.h"
#include "ch4block.h"
#include "cn4block.h"
#include "dl4block.h"
#include "ev4block.h"
#include "ld4block.h"
#include "mdf/blockproperty.h"
#include "mdf/channelgroupflag.h"
#include "mdf/datablockenums.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ievent.h"
#include "mdfblock.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kHeaderSize = 24;
/// The first version whose blocks may hold what 4.2 added.
constexpr uint16_t kVersion42 = 420;
/// Versions from here on are later than those known: they may add links.
constexpr uint16_t kLaterVersion = 430;

constexpr BlockKind Kind(const char* name) {
  return MakeBlockKind(name[0], name[1]);
}

// Counts from a file's fields: a sum or product past 2^64 is no count any
// block holds, and stays at the top.
uint64_t Add(uint64_t a, uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

uint64_t Times(uint64_t a, uint64_t b) {
  return a != 0 && b > kMax / a ? kMax : a * b;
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
    sum = Add(sum, size);
    product = Times(product, size == 0 ? 1 : size);
  }
  uint64_t links = 1;
  if (array.Storage() == static_cast<uint8_t>(ArrayStorage::DgTemplate)) {
    links = Add(links, product);
  }
  for (const ArrayFlag flag : {ArrayFlag::DynamicSize, ArrayFlag::InputQuantity}) {
    if (has(flag)) {
      links = Add(links, 3 * dimensions);
    }
  }
  for (const ArrayFlag flag : {ArrayFlag::OutputQuantity, ArrayFlag::ComparisonQuantity}) {
    if (has(flag)) {
      links = Add(links, 3);
    }
  }
  if (has(ArrayFlag::Axis)) {
    links = Add(links, has(ArrayFlag::FixedAxis) ? dimensions : 4 * dimensions);
  }
  // The cycle counts are read as far as the block holds them: only the
  // shape and the fixed axis values are fields it must hold.
  uint64_t fields = 16 + 8 * dimensions;
  if (has(ArrayFlag::FixedAxis)) {
    fields = Add(fields, Times(8, sum));
  }
  return Fixed(links, fields);
}

BlockShape ListShape(uint64_t count, uint64_t flags, uint64_t value_lists, bool invalidation) {
  const bool equal = (flags & DataListFlag::EqualLength) != 0;
  uint64_t fields = Add(8, equal ? 8 : Times(8, count));
  fields = Add(fields, Times(8, Times(value_lists, count)));
  return Fixed(Add(1, invalidation ? Times(2, count) : count), fields);
}

BlockShape OwnShape(const MdfBlock& block, BlockKind kind, uint16_t version) {
  // A block of the tree read from an MDF 4 file is of the class of its kind:
  // each class reads nothing but its own.
  if (kind == Kind("CG")) {
    const auto& group = static_cast<const Cg4Block&>(block);
    const bool remote =
        version >= kVersion42 &&
        (group.Flags() & static_cast<uint16_t>(ChannelGroupFlag::RemoteMaster)) != 0;
    return Fixed(remote ? 7 : 6, 32);
  }
  if (kind == Kind("CN")) {
    const auto& channel = static_cast<const Cn4Block&>(block);
    const bool default_x = (channel.Flags() & static_cast<uint32_t>(ChannelFlag::DefaultX)) != 0;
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
    return Fixed(Add(4, Times(3, static_cast<const Ch4Block&>(block).NofElements())), 8);
  }
  if (kind == Kind("EV")) {
    const auto& event = static_cast<const Ev4Block&>(block);
    const bool group_name =
        version >= kVersion42 && (event.Flags() & EventFlag::GroupNameValid) != 0;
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
           (shape.fields == kMax ? std::string("more than 2^64") : std::to_string(shape.fields));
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

}  // namespace mdf::detail

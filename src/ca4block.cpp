/*
 * Reads, writes, checks and lists an MDF 4 channel array block. Read takes the fixed fields first.
 * It then checks the dimension count and the array sizes against the room left in the block and in
 * the file before any list is sized by them. Next it reads the nested composition through a guard
 * shared by the whole tree and lays out the links with empty references. The references are filled
 * later, by ResolveLinks or FindReferencedBlocks. Write counts the links and data bytes from the
 * flags and shape, then fills the link list in the same section order that ResolveLinks reads and
 * GetBlockProperty lists. A digest of the layout fields, taken after each read or write, lets
 * CheckChanges refuse edits to a block already in the file.
 */
#include "ca4block.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "blockchain.h"
#include "blocklinks.h"
#include "cc4block.h"
#include "cn4block.h"
#include "compositionreader.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "referencefinder.h"
#include "saturating.h"
#include "standingchange.h"

namespace mdf::detail {

namespace {

// 16 = 1 (type) + 1 (storage) + 2 (dimensions) + 4 (flags) + 4 + 4 (the two bases), matching the
// six field types read first in ReadGuarded.
constexpr uint64_t kFixedDataBytes = 16;  // type, storage, dimensions, flags, two bases
// Link slot 0 holds the composition, so every other link section starts at slot 1.
constexpr uint64_t kLinkComposition = 0;

// Each named case returns, so any value outside the enum falls through to "Unknown".
std::string ArrayTypeText(uint8_t type) {
  switch (static_cast<ArrayType>(type)) {
    case ArrayType::Array:
      return "Array";
    case ArrayType::ScalingAxis:
      return "Scaling Axis";
    case ArrayType::LookUp:
      return "Look-Up";
    case ArrayType::IntervalAxis:
      return "Interval Axis";
    case ArrayType::ClassificationResult:
      return "Classification Result";
  }
  return "Unknown";
}

std::string ArrayStorageText(uint8_t storage) {
  switch (static_cast<ArrayStorage>(storage)) {
    case ArrayStorage::CnTemplate:
      return "CN Template";
    case ArrayStorage::CgTemplate:
      return "CG Template";
    case ArrayStorage::DgTemplate:
      return "DG Template";
  }
  return "Unknown";
}

// Joins the names of the set flags with commas, in table order. For example, DynamicSize plus Axis
// gives "Dynamic,Axis". No set flag gives an empty string, and bits not in the table are ignored.
std::string ArrayFlagText(uint32_t flags) {
  static constexpr std::pair<ArrayFlag, const char*> kNames[] = {
      {ArrayFlag::DynamicSize, "Dynamic"},
      {ArrayFlag::InputQuantity, "Input"},
      {ArrayFlag::OutputQuantity, "Output"},
      {ArrayFlag::ComparisonQuantity, "Comparison"},
      {ArrayFlag::Axis, "Axis"},
      {ArrayFlag::FixedAxis, "Fixed"},
      {ArrayFlag::InverseLayout, "Inverse"},
      {ArrayFlag::LeftOpenInterval, "Left-Open"},
  };
  std::string text;
  for (const auto& [flag, name] : kNames) {
    if ((flags & static_cast<uint32_t>(flag)) != 0) {
      if (!text.empty()) {
        text += ',';
      }
      text += name;
    }
  }
  return text;
}

/// The product of the sizes, a size of 0 counted as 1; kSaturated past 2^64.
uint64_t ProductOf(const std::vector<uint64_t>& sizes) {
  uint64_t product = 1;
  for (const uint64_t size : sizes) {
    // Zero sizes do not zero the product: a shape {2,0,3} gives 6.
    product = SaturatingMul(product, size == 0 ? 1 : size);
  }
  return product;
}

/// The sum of the sizes; kSaturated past 2^64.
uint64_t SumOf(const std::vector<uint64_t>& sizes) {
  uint64_t sum = 0;
  for (const uint64_t size : sizes) {
    // Unlike ProductOf, a zero size adds nothing: {2,0,3} sums to 5.
    sum = SaturatingAdd(sum, size);
  }
  return sum;
}

// Only grows a list, never shrinks it; new elements are value-initialized to zero.
template <typename T>
void GrowTo(std::vector<T>& list, uint64_t size) {
  if (list.size() < size) {
    list.resize(static_cast<size_t>(size));
  }
}

}  // namespace

Ca4Block::Ca4Block() {
  block_id_ = "##CA";
}

Ca4Block::~Ca4Block() = default;

// Keeps nof_dimensions_ equal to the number of sizes; Write and ResolveLinks size their
// per-dimension sections by that count.
void Ca4Block::Shape(const std::vector<uint64_t>& sizes) {
  shape_ = sizes;
  nof_dimensions_ = static_cast<uint16_t>(sizes.size());
}

uint64_t Ca4Block::DimensionSize(uint64_t dimension) const {
  // A dimension past the shape reports size 0.
  return dimension < shape_.size() ? shape_[static_cast<size_t>(dimension)] : 0;
}

uint64_t Ca4Block::SumOfArray() const {
  return SumOf(shape_);
}

uint64_t Ca4Block::ProductOfArray() const {
  return ProductOf(shape_);
}

// The writable view grows the list to SumOfArray only while FixedAxis is set, so a caller can
// index every axis value. For example, shape {2,3} gives at least 5 values. Existing extra values
// are kept.
std::vector<double>& Ca4Block::AxisValues() {
  if (HasFlag(ArrayFlag::FixedAxis)) {
    GrowTo(axis_values_, SumOfArray());
  }
  return axis_values_;
}

// Grows to ProductOfArray when the block holds cycle counts. For example, shape {2,3} gives at
// least 6 counts, one per array element.
std::vector<uint64_t>& Ca4Block::CycleCounts() {
  if (HasCycleCounts()) {
    GrowTo(cycle_counts_, ProductOfArray());
  }
  return cycle_counts_;
}

const MdfBlock* Ca4Block::Find(int64_t index) const {
  // Null composition entries are skipped, and the first subtree that knows the index wins.
  for (const auto& block : composition_list_) {
    if (block) {
      if (const MdfBlock* found = block->Find(index); found != nullptr) {
        return found;
      }
    }
  }
  return MdfBlock::Find(index);
}

void Ca4Block::PrepareForWriting() {
  if (parent_channel_ == nullptr) {
    return;
  }
  const uint32_t bits = parent_channel_->BitCount();
  // Rounds the parent's bit count up to whole bytes: 12 bits gives 1 + 1 = 2, and 16 bits gives 2
  // + 0 = 2.
  byte_offset_base_ = static_cast<int32_t>(bits / 8 + (bits % 8 != 0 ? 1 : 0));
  invalid_bit_base_ = 0;
}

uint64_t Ca4Block::Read(std::streambuf& buffer) {
  // A fresh guard rooted at this block's position and kind; ReadGuarded hands the same guard down
  // to the nested compositions.
  CompositionGuard guard;
  guard.VisitTop(GetFilePosition(buffer), kKinds.First());
  return ReadGuarded(buffer, guard);
}

uint64_t Ca4Block::ReadGuarded(std::streambuf& buffer, CompositionGuard& guard) {
  // Field order here must match the order Write emits them.
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, storage_);
  bytes += ReadNumber(buffer, nof_dimensions_);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, byte_offset_base_);
  bytes += ReadNumber(buffer, invalid_bit_base_);

  // Everything the block stores from here on must lie inside it and inside
  // the file; the shape decides how much that is, so check it before sizing
  // any list by it.
  const uint64_t block_left = block_length_ > bytes ? block_length_ - bytes : 0;
  const uint64_t file_left = BytesLeft(buffer);
  const uint64_t room = std::min(block_left, file_left);
  // Each dimension size takes 8 bytes: 3 dimensions need 24 bytes of room.
  if (static_cast<uint64_t>(nof_dimensions_) * 8 > room) {
    throw std::runtime_error("Channel array dimensions exceed the block: " +
                             BlockAt(Kind(), file_position_) + " of length " +
                             std::to_string(block_length_) + " has " +
                             std::to_string(nof_dimensions_) + " dimensions, room for " +
                             std::to_string(room / 8));
  }
  shape_.resize(nof_dimensions_);
  for (uint64_t& size : shape_) {
    bytes += ReadNumber(buffer, size);
  }

  const uint64_t product = ProductOf(shape_);
  const uint64_t sum = SumOf(shape_);
  // An array cannot hold more values than the file has bytes.
  const uint64_t file_size = static_cast<uint64_t>(GetFilePosition(buffer)) + file_left;
  // Rejects a saturated product or sum, or more values than file bytes. For example, shape
  // {1000,1000} in a 500000-byte file throws before any list is allocated.
  if (product == kSaturated || sum == kSaturated || product > file_size) {
    throw std::runtime_error("Channel array size exceeds the file: " +
                             BlockAt(Kind(), file_position_) +
                             " has dimensions whose values number more than the " +
                             std::to_string(file_size) + " bytes of the file");
  }

  if (HasFlag(ArrayFlag::FixedAxis)) {
    // The room already holds the sizes (checked above), so the subtraction cannot wrap. With 100
    // bytes of room and 2 dimensions, (100 - 16) / 8 = 10 axis values fit, and a sum of 11 throws.
    if (sum > (room - 8 * shape_.size()) / 8) {
      throw std::runtime_error(
          "Channel array axis values exceed the block: " + BlockAt(Kind(), file_position_) +
          " of length " + std::to_string(block_length_) + " has " + std::to_string(sum) +
          " axis values, room for " + std::to_string((room - 8 * shape_.size()) / 8));
    }
    axis_values_.resize(static_cast<size_t>(sum));
    for (double& value : axis_values_) {
      bytes += ReadNumber(buffer, value);
    }
  }

  if (HasCycleCounts()) {
    // Zero-filled to the product, which is already bounded by the file size. Reading stops at the
    // first count that would pass the block length, so those counts stay 0 instead of throwing.
    cycle_counts_.assign(static_cast<size_t>(product), 0);
    for (uint64_t& count : cycle_counts_) {
      if (bytes + 8 > block_length_) {
        break;
      }
      bytes += ReadNumber(buffer, count);
    }
  }

  // Taken before the composition is read, so it reflects only this block's own fields as read.
  stored_digest_ = FieldsDigest();
  ReadComposition(*this, buffer, kLinkComposition, composition_list_, guard);
  // The lists take their shape now; their references are found once the whole
  // file is read (a search of the tree per link here would make reading
  // quadratic, and miss every block read later).
  ResolveLinks(nullptr);
  return bytes;
}

// A block already in the file returns its stored length without writing again.
uint64_t Ca4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_length_;
  }
  const uint64_t product = ProductOf(shape_);
  const uint64_t sum = SumOf(shape_);
  // Overflow is refused before anything reaches the stream.
  if (product == kSaturated || sum == kSaturated) {
    throw std::runtime_error("Channel array size overflows");
  }
  const uint64_t dimensions = nof_dimensions_;
  const bool dg_template = storage_ == static_cast<uint8_t>(ArrayStorage::DgTemplate);
  const bool fixed_axis = HasFlag(ArrayFlag::FixedAxis);
  // Axis references are laid out only when Axis is set and FixedAxis is not; ResolveLinks and
  // GetBlockProperty use the same condition.
  const bool axis_list = HasFlag(ArrayFlag::Axis) && !fixed_axis;
  // Every value of a DG template has its data; a link short would be one
  // that reads as no data.
  if (dg_template && data_links_.size() < product) {
    throw std::runtime_error("Channel array stored as a DG template has " +
                             std::to_string(data_links_.size()) + " data links for " +
                             std::to_string(product) + " values");
  }
  // As many links as a reader takes from its fields.
  const uint64_t nof_links = ShapeOfBlock(*this, version_).links;
  // Example: 2 dimensions with a fixed axis over shape {2,3} and no cycle counts give 16 + 16 + 8
  // * 5 = 72 bytes.
  uint64_t data_bytes = kFixedDataBytes + 8 * dimensions;
  if (fixed_axis) {
    data_bytes += 8 * sum;
  }
  if (HasCycleCounts()) {
    data_bytes += 8 * product;
  }
  block_id_ = "##CA";
  // 24 header bytes, 8 per link, then the data: 5 links and 72 data bytes make 136.
  block_length_ = 24 + 8 * nof_links + data_bytes;
  // Zeroed so that any link not set below is written as 0.
  link_list_.assign(static_cast<size_t>(nof_links), 0);

  // The composition is written first, through link slot 0, so this block can point to it.
  WriteBlockChain(*this, buffer, composition_list_, 0);

  // Slot 0 belongs to the composition. set_link throws if the sections below fill more slots than
  // ShapeOfBlock counted, so a mismatch between counting and filling fails loudly.
  uint64_t link = 1;
  auto set_link = [this, &link](int64_t value) {
    if (link >= link_list_.size()) {
      throw std::runtime_error("index is out of bounds");
    }
    link_list_[static_cast<size_t>(link++)] = value;
  };
  // Every reference takes three slots, in the order data group, channel group, channel; a missing
  // part is written as 0.
  auto set_reference = [&set_link](const ElementReference& reference) {
    set_link(reference.data_group != nullptr ? reference.data_group->Index() : 0);
    set_link(reference.channel_group != nullptr ? reference.channel_group->Index() : 0);
    set_link(reference.channel != nullptr ? reference.channel->Index() : 0);
  };
  // A list shorter than the dimension count is padded with empty references, so each list always
  // fills 3 slots per dimension.
  auto set_references = [&set_reference, dimensions](const std::vector<ElementReference>& list) {
    for (uint64_t index = 0; index < dimensions; ++index) {
      set_reference(index < list.size() ? list[static_cast<size_t>(index)] : ElementReference{});
    }
  };

  // The section order must match ResolveLinks and GetBlockProperty: data links, dynamic size,
  // input quantity, output quantity, comparison quantity, axis conversions, axis references.
  if (dg_template) {
    for (uint64_t index = 0; index < product; ++index) {
      set_link(index < data_links_.size()
                   ? static_cast<int64_t>(data_links_[static_cast<size_t>(index)])
                   : 0);
    }
  }
  if (HasFlag(ArrayFlag::DynamicSize)) {
    set_references(dynamic_size_list_);
  }
  if (HasFlag(ArrayFlag::InputQuantity)) {
    set_references(input_quantity_list_);
  }
  if (HasFlag(ArrayFlag::OutputQuantity)) {
    set_reference(output_quantity_);
  }
  if (HasFlag(ArrayFlag::ComparisonQuantity)) {
    set_reference(comparison_quantity_);
  }
  if (HasFlag(ArrayFlag::Axis)) {
    for (uint64_t index = 0; index < dimensions; ++index) {
      const IChannelConversion* conversion = index < axis_conversion_list_.size()
                                                 ? axis_conversion_list_[static_cast<size_t>(index)]
                                                 : nullptr;
      // A missing conversion is written as 0; GetBlockProperty shows such a link as "1:1".
      set_link(conversion != nullptr ? conversion->Index() : 0);
    }
  }
  if (axis_list) {
    set_references(axis_list_);
  }

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, storage_);
  bytes += WriteNumber(buffer, nof_dimensions_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, byte_offset_base_);
  bytes += WriteNumber(buffer, invalid_bit_base_);
  for (uint64_t index = 0; index < dimensions; ++index) {
    // Goes through DimensionSize, so a dimension beyond the shape writes 0.
    bytes += WriteNumber(buffer, DimensionSize(index));
  }
  if (fixed_axis) {
    for (uint64_t index = 0; index < sum; ++index) {
      // Missing axis values are written as 0.0, and values beyond the sum are not written.
      const double value =
          index < axis_values_.size() ? axis_values_[static_cast<size_t>(index)] : 0.0;
      bytes += WriteNumber(buffer, value);
    }
  }
  if (HasCycleCounts()) {
    for (uint64_t index = 0; index < product; ++index) {
      const uint64_t value =
          index < cycle_counts_.size() ? cycle_counts_[static_cast<size_t>(index)] : 0;
      bytes += WriteNumber(buffer, value);
    }
  }
  UpdateBlockSize(buffer, bytes);
  // Refreshed so that CheckChanges compares against what now stands in the file.
  stored_digest_ = FieldsDigest();
  return bytes;
}

// Covers type, storage, flags, both bases and the shape with its length. Axis values, cycle counts
// and links are not included, so edits to them pass CheckChanges.
uint64_t Ca4Block::FieldsDigest() const {
  FieldDigest digest;
  digest.Add(type_).Add(storage_).Add(flags_).Add(byte_offset_base_).Add(invalid_bit_base_);
  digest.Add(static_cast<uint64_t>(shape_.size()));
  for (const uint64_t size : shape_) {
    digest.Add(size);
  }
  return digest.Value();
}

void Ca4Block::CheckChanges() const {
  // Only a block with a file position is checked; a block not yet written can change freely.
  if (file_position_ > 0 && FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, "", "its type, storage, flags, bases or shape changed");
  }
}

ElementReference Ca4Block::ReferenceAt(const ReferenceFinder* finder, uint64_t link_index) const {
  // Without a finder every reference comes back empty.
  return finder != nullptr ? finder->FindElement(*this, link_index) : ElementReference{};
}

const IChannelConversion* Ca4Block::ConversionAt(const ReferenceFinder* finder,
                                                 uint64_t link_index) const {
  if (finder == nullptr) {
    return nullptr;
  }
  // The link is looked up as a CC block; the cast gives null when the found block is not a
  // conversion.
  return dynamic_cast<const IChannelConversion*>(finder->Find(*this, link_index, Cc4Block::kKinds));
}

void Ca4Block::ResolveLinks(std::streambuf& stream) {
  const MdfBlock* header = HeaderBlock();
  // Without a header the links are still laid out, but every reference stays empty.
  if (header == nullptr) {
    ResolveLinks(nullptr);
    return;
  }
  const ReferenceFinder finder(*header, stream);
  ResolveLinks(&finder);
}

void Ca4Block::FindReferencedBlocks(const ReferenceFinder& finder) {
  ResolveLinks(&finder);
}

// Walks the link list from slot 1 in the order Write fills it. For example, a DG template of shape
// {2,3} with DynamicSize and 2 dimensions takes data links from slots 1–6 and dynamic-size
// references from slots 7–12, three per dimension. Every list is resized to the dimension count,
// so earlier contents are replaced.
void Ca4Block::ResolveLinks(const ReferenceFinder* finder) {
  const uint64_t dimensions = nof_dimensions_;
  uint64_t link = 1;
  if (storage_ == static_cast<uint8_t>(ArrayStorage::DgTemplate)) {
    const uint64_t product = ProductOfArray();
    data_links_.resize(static_cast<size_t>(product));
    for (uint64_t index = 0; index < product; ++index) {
      // Data links keep the raw link values; they are not looked up through the finder.
      data_links_[static_cast<size_t>(index)] = static_cast<uint64_t>(Link(1 + index));
    }
    link = 1 + product;
  }
  auto resolve_list = [this, finder, &link, dimensions](std::vector<ElementReference>& list) {
    list.resize(static_cast<size_t>(dimensions));
    for (auto& reference : list) {
      reference = ReferenceAt(finder, link);
      link += 3;
    }
  };
  if (HasFlag(ArrayFlag::DynamicSize)) {
    resolve_list(dynamic_size_list_);
  }
  if (HasFlag(ArrayFlag::InputQuantity)) {
    resolve_list(input_quantity_list_);
  }
  if (HasFlag(ArrayFlag::OutputQuantity)) {
    output_quantity_ = ReferenceAt(finder, link);
    link += 3;
  }
  if (HasFlag(ArrayFlag::ComparisonQuantity)) {
    comparison_quantity_ = ReferenceAt(finder, link);
    link += 3;
  }
  if (HasFlag(ArrayFlag::Axis)) {
    axis_conversion_list_.resize(static_cast<size_t>(dimensions));
    for (auto& conversion : axis_conversion_list_) {
      conversion = ConversionAt(finder, link++);
    }
  }
  if (HasFlag(ArrayFlag::Axis) && !HasFlag(ArrayFlag::FixedAxis)) {
    resolve_list(axis_list_);
  }
}

// The display text for one link: empty for link 0 or a block not found. Within a block, a name is
// preferred, then the description, then the block comment.
std::string Ca4Block::LinkText(int64_t link) const {
  try {
    const MdfBlock* header = HeaderBlock();
    const MdfBlock* block = header != nullptr && link != 0 ? header->Find(link) : nullptr;
    if (block == nullptr) {
      return {};
    }
    const std::string type = block->BlockType();
    auto first_of = [&block](const std::string& name, const std::string& description) {
      if (!name.empty()) {
        return name;
      }
      return description.empty() ? block->Comment() : description;
    };
    if (type == "DG") {
      const auto* group = dynamic_cast<const IDataGroup*>(block);
      return group == nullptr ? "DG: Invalid link" : "DG: " + first_of({}, group->Description());
    }
    if (type == "CG") {
      const auto* group = dynamic_cast<const IChannelGroup*>(block);
      return group == nullptr ? "CG: Invalid link"
                              : "CG: " + first_of(group->Name(), group->Description());
    }
    if (type == "CN") {
      const auto* channel = dynamic_cast<const IChannel*>(block);
      return channel == nullptr ? "CN: Invalid link"
                                : "CN: " + first_of(channel->Name(), channel->Description());
    }
    if (type == "CC") {
      const auto* conversion = dynamic_cast<const IChannelConversion*>(block);
      return conversion == nullptr
                 ? "CC: 1:1"
                 : "CC: " + first_of(conversion->Name(), conversion->Description());
    }
    if (type == "CA") {
      const auto* array = dynamic_cast<const IChannelArray*>(block);
      return array == nullptr ? "CA: Invalid link" : "CA: " + ArrayTypeText(array->Type());
    }
    return type + ": " + block->Comment();
  } catch (const std::exception& error) {
    return std::string("Link error. Error: ") + error.what();
  }
}

void Ca4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);

  // The links are listed only when a header exists and the link list has entries.
  if (HeaderBlock() != nullptr && !link_list_.empty()) {
    // Section of each link, in the order the links are laid out.
    struct Section {
      const char* label;
      uint64_t count;
      bool axis_conversion;
    };
    const uint64_t dimensions = nof_dimensions_;
    // The composition always takes exactly one slot, the first.
    std::vector<Section> sections = {{"Composition Block", 1, false}};
    if (storage_ == static_cast<uint8_t>(ArrayStorage::DgTemplate)) {
      sections.push_back({"Data Block", ProductOfArray(), false});
    }
    if (HasFlag(ArrayFlag::DynamicSize)) {
      sections.push_back({"Dynamic Size Block ", 3 * dimensions, false});
    }
    if (HasFlag(ArrayFlag::InputQuantity)) {
      sections.push_back({"InputQuantity Block ", 3 * dimensions, false});
    }
    if (HasFlag(ArrayFlag::OutputQuantity)) {
      sections.push_back({"Output Quantity Block ", 3, false});
    }
    if (HasFlag(ArrayFlag::ComparisonQuantity)) {
      sections.push_back({"Comparison Quantity Block ", 3, false});
    }
    if (HasFlag(ArrayFlag::Axis)) {
      sections.push_back({"Axis Conversion Block ", dimensions, true});
    }
    if (HasFlag(ArrayFlag::Axis) && !HasFlag(ArrayFlag::FixedAxis)) {
      sections.push_back({"Axis Block ", 3 * dimensions, false});
    }
    size_t index = 0;
    for (const Section& section : sections) {
      // The index also stops at the link list size, so a list shorter than the flags imply shows
      // fewer entries.
      for (uint64_t count = 0; count < section.count && index < link_list_.size();
           ++count, ++index) {
        const int64_t link = link_list_[index];
        std::string text = LinkText(link);
        // An empty axis conversion link shows "1:1" instead of blank text.
        if (section.axis_conversion && link == 0) {
          text = "1:1";
        }
        dest.emplace_back(section.label, ToHexString(link), text, BlockItemType::LinkItem);
      }
    }
  }

  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Array Type", ArrayTypeText(type_));
  dest.emplace_back("Storage Type", ArrayStorageText(storage_));
  dest.emplace_back("Nof Dimensions", std::to_string(nof_dimensions_));
  dest.emplace_back("Flags", ArrayFlagText(flags_));
  dest.emplace_back("Byte Offset", std::to_string(byte_offset_base_));
  dest.emplace_back("Invalid Bit Position", std::to_string(invalid_bit_base_));
  for (size_t index = 0; index < shape_.size(); ++index) {
    dest.emplace_back("Dimension " + std::to_string(index) + " Size:",
                      std::to_string(shape_[index]));
  }
  // Lists axis values and cycle counts as held, without growing them to the shape.
  for (size_t index = 0; index < axis_values_.size(); ++index) {
    std::array<char, 400> text{};  // "%f" of the largest double fits
    std::snprintf(text.data(), text.size(), "%f", axis_values_[index]);
    dest.emplace_back("Axis " + std::to_string(index) + ":", text.data());
  }
  for (size_t index = 0; index < cycle_counts_.size(); ++index) {
    dest.emplace_back("Cycle Count " + std::to_string(index) + ":",
                      std::to_string(cycle_counts_[index]));
  }
}

}  // namespace mdf::detail

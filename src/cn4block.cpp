/*
 * Reads, writes and edits one MDF 4 channel block. Read takes the fixed fields in order and then
 * the linked name, composition, source, conversion, signal-data list, unit and comment, leaving
 * the attachment links for FindReferencedBlocks to resolve once the whole file is read. Write has
 * two paths: a new block gets its full link list and fields, while a block already in the file
 * only writes and relinks changed children. Ranges, limits, decimals, the invalid bit and the
 * default x axis are each gated by a flag that their setters raise. A digest of the stored fields,
 * taken after each read or first write, lets CheckChanges refuse field edits to a block that
 * already stands in the file.
 */
#include "cn4block.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "at4block.h"
#include "blockchain.h"
#include "ca4block.h"
#include "cc4block.h"
#include "cn4signaldata.h"
#include "compositionreader.h"
#include "md4block.h"
#include "mdf/iattachment.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/imetadata.h"
#include "recordlayout.h"
#include "referencefinder.h"
#include "sharedblock.h"
#include "si4block.h"
#include "standingchange.h"

namespace mdf::detail {

namespace {

// Indices into link_list_. The attachment links start at kLinkAttachments and run for
// nof_attachments_ entries. When the DefaultX flag is set, three x-axis links follow them.
constexpr uint64_t kLinkName = 2;
constexpr uint64_t kLinkSource = 3;
constexpr uint64_t kLinkConversion = 4;
constexpr uint64_t kLinkUnit = 6;
constexpr uint64_t kLinkComment = 7;
constexpr uint64_t kLinkAttachments = 8;

// Turns a flag enumerator into its mask, so it can be OR-ed into or tested against flags_.
uint32_t FlagBit(ChannelFlag flag) {
  return static_cast<uint32_t>(flag);
}

// Walks the set bits from low to high and joins the known flag names with commas; a bit without a
// name is skipped. The loop ends once the bit passes flags, or when the shift past bit 31 wraps it
// to 0. For example, flags 0b101 gives the names of the masks 1 and 4.
std::string FlagsText(uint32_t flags) {
  std::string text;
  for (uint32_t bit = 1; bit != 0 && bit <= flags; bit <<= 1) {
    if ((flags & bit) == 0) {
      continue;
    }
    const std::string name = ChannelFlagToString(static_cast<ChannelFlag>(bit));
    if (name.empty()) {
      continue;
    }
    if (!text.empty()) {
      text += ',';
    }
    text += name;
  }
  return text;
}

}  // namespace

Cn4Block::Cn4Block() {
  block_id_ = "##CN";
  version_ = 420;
}

Cn4Block::~Cn4Block() = default;

// Takes the group through ChannelGroupBlock rather than the direct parent, which lets members
// created by CreateChannelComposition or arrays still reach the top group.
void Cn4Block::Init(const MdfBlock& parent) {
  MdfBlock::Init(parent);
  // Member channels of a composition and of nested arrays belong to the group
  // of the top channel.
  if (const MdfBlock* group = parent.ChannelGroupBlock(); group != nullptr) {
    // Either cast may yield null. SampleBuffer then returns an empty buffer, and InvalidBit
    // reports that there is no invalid bit.
    channel_group_ = dynamic_cast<const IChannelGroup*>(group);
    record_layout_ = dynamic_cast<const RecordLayout*>(group);
  }
}

// Searches in a fixed order: source, conversion, unit, composition members, then the base lists
// and the block itself. The first match wins.
const MdfBlock* Cn4Block::Find(int64_t index) const {
  if (si_) {
    if (const MdfBlock* found = si_->Find(index); found != nullptr) {
      return found;
    }
  }
  if (cc_) {
    if (const MdfBlock* found = cc_->Find(index); found != nullptr) {
      return found;
    }
  }
  if (unit_) {
    if (const MdfBlock* found = unit_->Find(index); found != nullptr) {
      return found;
    }
  }
  for (const auto& block : composition_list_) {
    if (block) {
      if (const MdfBlock* found = block->Find(index); found != nullptr) {
        return found;
      }
    }
  }
  return DataListBlock::Find(index);
}

// shrink_to_fit releases the signal data's capacity and not just its contents, and the cut claim
// is reset with it.
void Cn4Block::ClearData() {
  signal_data_.clear();
  signal_data_.shrink_to_fit();
  value_map_.clear();
  signal_data_cut_claim_ = 0;
  DataListBlock::ClearData();
}

// Writes into the existing MD comment when there is one. Otherwise it creates metadata and sets
// its TX property; if CreateMetaData returns null, the description is dropped.
void Cn4Block::Description(const std::string& description) {
  if (Md4Block* comment = Md4Comment(); comment != nullptr) {
    comment->Description(description);
    return;
  }
  if (IMetaData* metadata = CreateMetaData(); metadata != nullptr) {
    metadata->StringProperty("TX", description);
  }
}

std::string Cn4Block::Description() const {
  return CommentText();
}

// An empty unit removes the unit block; the next Write then clears the unit link from the file
// through WriteLinks.
void Cn4Block::Unit(const std::string& unit) {
  if (unit.empty()) {
    unit_.reset();
  } else {
    unit_ = std::make_unique<Md4Block>(unit);
  }
}

// Picks the first that applies: the channel's own unit block (its text for TX, its short text for
// MD), then a fixed unit for the sync type, then the conversion's unit, then empty.
std::string Cn4Block::Unit() const {
  if (unit_) {
    return unit_->IsTxBlock() ? unit_->Text() : unit_->ShortText();
  }
  switch (static_cast<SyncType>(sync_type_)) {
    case SyncType::Time:
      return "s";
    case SyncType::Angle:
      return "rad";
    case SyncType::Distance:
      return "m";
    default:
      break;
  }
  return cc_ ? cc_->Unit() : std::string();
}

// True when the file held a unit link or a unit block is set in memory. After Unit("") the old
// link still counts until the block is written.
bool Cn4Block::IsUnitValid() const {
  return (link_list_.size() > kLinkUnit && link_list_[kLinkUnit] != 0) || unit_ != nullptr;
}

const IChannelConversion* Cn4Block::ChannelConversion() const {
  return cc_.get();
}

// Creates a conversion when there is none. OwnBlock then gives the one this channel may change,
// and that conversion is told the current data type.
IChannelConversion* Cn4Block::CreateChannelConversion() {
  if (!cc_) {
    cc_ = std::make_shared<Cc4Block>();
    cc_->Init(*this);
  }
  Cc4Block& own = OwnBlock(*this, cc_);
  own.ChannelDataType(data_type_);
  return &own;
}

// Sets a default width by data type. CANopen date is 7 bytes and CANopen time is 6 bytes. Types up
// to FloatBe get 4 bytes only when no bit count is set, so a width given earlier is kept.
void Cn4Block::DataType(uint8_t type) {
  data_type_ = type;
  switch (static_cast<ChannelDataType>(type)) {
    case ChannelDataType::CanOpenDate:
      DataBytes(7);
      break;
    case ChannelDataType::CanOpenTime:
      DataBytes(6);
      break;
    default:
      if (type <= static_cast<uint8_t>(ChannelDataType::FloatBe) && bit_count_ == 0) {
        DataBytes(4);
      }
      break;
  }
}

// Stores the width as bits; nof_bytes * 8 is cut to 32 bits.
void Cn4Block::DataBytes(uint64_t nof_bytes) {
  bit_count_ = static_cast<uint32_t>(nof_bytes * 8);
}

// Rounds the bits up to whole bytes, so 12 bits gives 2 bytes and 0 bits gives 0.
uint64_t Cn4Block::DataBytes() const {
  return (static_cast<uint64_t>(bit_count_) + 7) / 8;
}

// Setting a precision also raises DecimalsValid. None of these setters ever clears a flag.
void Cn4Block::Decimals(uint8_t precision) {
  precision_ = precision;
  flags_ |= FlagBit(ChannelFlag::DecimalsValid);
}

// Without a stored precision this falls back to 9 digits for a 4-byte value and 17 otherwise,
// which are the significant digits a float or a double needs to round-trip.
uint8_t Cn4Block::Decimals() const {
  if (IsDecimalUsed()) {
    return precision_;
  }
  return DataBytes() == 4 ? 9 : 17;
}

bool Cn4Block::IsDecimalUsed() const {
  return HasFlag(ChannelFlag::DecimalsValid);
}

// Range, Limit and ExtLimit all store their pair and raise their flag. Their getters return
// nullopt while the flag is unset, whatever the stored numbers are.
void Cn4Block::Range(double min, double max) {
  range_min_ = min;
  range_max_ = max;
  flags_ |= FlagBit(ChannelFlag::RangeValid);
}

std::optional<std::pair<double, double>> Cn4Block::Range() const {
  if (!HasFlag(ChannelFlag::RangeValid)) {
    return std::nullopt;
  }
  return std::make_pair(range_min_, range_max_);
}

void Cn4Block::Limit(double min, double max) {
  limit_min_ = min;
  limit_max_ = max;
  flags_ |= FlagBit(ChannelFlag::LimitValid);
}

std::optional<std::pair<double, double>> Cn4Block::Limit() const {
  if (!HasFlag(ChannelFlag::LimitValid)) {
    return std::nullopt;
  }
  return std::make_pair(limit_min_, limit_max_);
}

void Cn4Block::ExtLimit(double min, double max) {
  ext_limit_min_ = min;
  ext_limit_max_ = max;
  flags_ |= FlagBit(ChannelFlag::ExtendedLimitValid);
}

std::optional<std::pair<double, double>> Cn4Block::ExtLimit() const {
  if (!HasFlag(ChannelFlag::ExtendedLimitValid)) {
    return std::nullopt;
  }
  return std::make_pair(ext_limit_min_, ext_limit_max_);
}

const ISourceInformation* Cn4Block::SourceInformation() const {
  return si_.get();
}

// Built the same way as CreateChannelConversion: created and initialised when missing, then passed
// through OwnBlock.
ISourceInformation* Cn4Block::CreateSourceInformation() {
  if (!si_) {
    si_ = std::make_shared<Si4Block>();
    si_->Init(*this);
  }
  return &OwnBlock(*this, si_);
}

// The invalid bits follow the record's data bytes. For example, with 10 data bytes, position 3 and
// array index 6, bit 9 gives byte 11 and mask 0x02. It returns false without the flag or a layout,
// or when the sum would overflow.
bool Cn4Block::InvalidBit(uint64_t array_index, uint64_t& byte, uint8_t& mask) const {
  if (!HasFlag(ChannelFlag::InvalidBitValid) || record_layout_ == nullptr ||
      array_index > std::numeric_limits<uint64_t>::max() - invalid_bit_position_) {
    return false;
  }
  const uint64_t bit = invalid_bit_position_ + array_index;
  byte = record_layout_->NofDataBytes() + bit / 8;
  mask = static_cast<uint8_t>(1U << (bit % 8));
  return true;
}

// A set bit marks the value invalid. A byte beyond the buffer, or a channel without an invalid
// bit, leaves the record untouched.
void Cn4Block::SetValid(bool valid, uint64_t array_index) {
  uint64_t byte = 0;
  uint8_t mask = 0;
  if (!InvalidBit(array_index, byte, mask)) {
    return;
  }
  std::vector<uint8_t>& buffer = SampleBuffer();
  if (byte >= buffer.size()) {
    return;
  }
  if (valid) {
    buffer[static_cast<size_t>(byte)] &= static_cast<uint8_t>(~mask);
  } else {
    buffer[static_cast<size_t>(byte)] |= mask;
  }
}

// A channel without an invalid bit, or a record too short to hold it, reads as valid.
bool Cn4Block::GetValid(const std::vector<uint8_t>& record, uint64_t array_index) const {
  uint64_t byte = 0;
  uint8_t mask = 0;
  if (!InvalidBit(array_index, byte, mask) || byte >= record.size()) {
    return true;
  }
  return (record[static_cast<size_t>(byte)] & mask) == 0;
}

// The new member is initialised with this channel as parent, so its Init finds the same group.
// composition_list_ owns it.
IChannel* Cn4Block::CreateChannelComposition() {
  auto channel = std::make_unique<Cn4Block>();
  channel->Init(*this);
  Cn4Block* created = channel.get();
  composition_list_.push_back(std::move(channel));
  return created;
}

// Lists only the member channels; arrays in the same list are skipped.
std::vector<IChannel*> Cn4Block::ChannelCompositions() {
  std::vector<IChannel*> list;
  for (const auto& block : composition_list_) {
    if (auto* channel = dynamic_cast<Cn4Block*>(block.get()); channel != nullptr) {
      list.push_back(channel);
    }
  }
  return list;
}

// Returns the first array in the composition list, or null.
IChannelArray* Cn4Block::ChannelArray() const {
  for (const auto& block : composition_list_) {
    if (auto* array = dynamic_cast<Ca4Block*>(block.get()); array != nullptr) {
      return array;
    }
  }
  return nullptr;
}

// Returns an existing array rather than adding a second one.
IChannelArray* Cn4Block::CreateChannelArray() {
  if (IChannelArray* array = ChannelArray(); array != nullptr) {
    return array;
  }
  auto array = std::make_unique<Ca4Block>();
  array->Init(*this);
  array->ParentChannel(this);
  Ca4Block* created = array.get();
  composition_list_.push_back(std::move(array));
  return created;
}

// Ignores null and any attachment already listed, compared by pointer. The count follows the list
// here, and Write recomputes it from the links it makes.
void Cn4Block::AddAttachmentReference(const IAttachment* attachment) {
  if (attachment == nullptr) {
    return;
  }
  for (const IAttachment* listed : attachment_list_) {
    if (listed == attachment) {
      return;
    }
  }
  attachment_list_.push_back(attachment);
  nof_attachments_ = static_cast<uint16_t>(attachment_list_.size());
}

// Channels share the group's record buffer.
std::vector<uint8_t>& Cn4Block::SampleBuffer() const {
  if (channel_group_ != nullptr) {
    return channel_group_->SampleBuffer();
  }
  // A channel outside a group has no record to write into.
  static thread_local std::vector<uint8_t> no_buffer;
  // Cleared on each call, so a write into it never lasts and SetValid sees size 0 and stops.
  no_buffer.clear();
  return no_buffer;
}

// The text, byte-array and signal-data access below is handled by helpers that take this channel.
bool Cn4Block::GetTextValue(const std::vector<uint8_t>& record, std::string& value) const {
  return detail::GetTextValue(*this, record, value);
}

bool Cn4Block::GetByteArrayValue(const std::vector<uint8_t>& record,
                                 std::vector<uint8_t>& value) const {
  return detail::GetByteArrayValue(*this, record, value);
}

void Cn4Block::SetTextValue(const std::string& value, bool valid) {
  detail::SetTextValue(*this, value, valid);
}

void Cn4Block::SetByteArrayValue(const std::vector<uint8_t>& value, bool valid) {
  detail::SetByteArrayValue(*this, value, valid);
}

uint64_t Cn4Block::AddSignalData(const std::vector<uint8_t>& data) {
  return detail::AddSignalData(*this, data);
}

uint64_t Cn4Block::WriteSignalData(std::streambuf& buffer, bool compress) {
  return detail::WriteSignalData(*this, buffer, compress);
}

void Cn4Block::ReadSignalData(std::streambuf& buffer) {
  detail::ReadSignalData(*this, buffer);
}

// The three x-axis links sit right after the attachments, in the order data group, channel group,
// channel (as Write fills them). With 2 attachments they are links 10, 11 and 12.
std::vector<int64_t> Cn4Block::DefaultX() const {
  if (!HasFlag(ChannelFlag::DefaultX)) {
    return {};
  }
  const uint64_t first = kLinkAttachments + nof_attachments_;
  return {Link(first), Link(first + 1), Link(first + 2)};
}

// Takes the conversion over from the caller's pointer, which is left empty.
void Cn4Block::AddCc4(std::unique_ptr<Cc4Block>& cc) {
  cc_ = std::move(cc);
}

// Must run before Write. It places the channel at byte_offset with bit 0 and drops the signal data
// from a previous pass.
void Cn4Block::PrepareForWriting(uint32_t byte_offset) {
  byte_offset_ = byte_offset;
  bit_offset_ = 0;
  signal_data_.clear();
  value_map_.clear();

  switch (static_cast<ChannelType>(type_)) {
    // A VLSD record holds a 64-bit offset when no width is set. It returns early, so the array
    // below is not prepared.
    case ChannelType::Vlsd:
      if (bit_count_ == 0) {
        bit_count_ = 64;
      }
      return;
    case ChannelType::Master:
      flags_ &= ~FlagBit(ChannelFlag::InvalidBitValid);
      break;
    // Virtual channels take no record bits and have no invalid bit.
    case ChannelType::VirtualMaster:
    case ChannelType::VirtualData:
      flags_ &= ~FlagBit(ChannelFlag::InvalidBitValid);
      bit_count_ = 0;
      return;
    default:
      break;
  }

  // Fixes the width by data-type number. For types 0–3, any width other than 8, 16, 32 or 64
  // becomes 64, so 12 bits becomes 64. For 4–5, only 32 or 64 are kept. For 6–12 with no width,
  // the channel turns VLSD. Type 13 gets 56 bits and 14 gets 48, matching the 7 and 6 bytes
  // DataType sets. For 15–16, only 64 or 128 are kept. Any other type gets 32 bits when unset.
  if (data_type_ <= 3) {
    if (bit_count_ != 8 && bit_count_ != 16 && bit_count_ != 32 && bit_count_ != 64) {
      bit_count_ = 64;
    }
  } else if (data_type_ <= 5) {
    if (bit_count_ != 32 && bit_count_ != 64) {
      bit_count_ = 64;
    }
  } else if (data_type_ <= 12) {
    if (bit_count_ == 0) {
      // The record holds an offset into the signal data.
      type_ = static_cast<uint8_t>(ChannelType::Vlsd);
      bit_count_ = 64;
    }
  } else if (data_type_ == 13) {
    bit_count_ = 56;
  } else if (data_type_ == 14) {
    bit_count_ = 48;
  } else if (data_type_ <= 16) {
    if (bit_count_ != 64 && bit_count_ != 128) {
      bit_count_ = 128;
    }
  } else if (bit_count_ == 0) {
    bit_count_ = 32;
  }

  // Only the first array found is prepared.
  for (const auto& block : composition_list_) {
    if (auto* array = dynamic_cast<Ca4Block*>(block.get()); array != nullptr) {
      array->PrepareForWriting();
      break;
    }
  }
}

// The guard is seeded with this block's position and kind and then passed down through
// ReadComposition to the members.
uint64_t Cn4Block::Read(std::streambuf& buffer) {
  CompositionGuard guard;
  guard.VisitTop(GetFilePosition(buffer), kKinds.First());
  return ReadGuarded(buffer, guard);
}

// Reads the fields in the same order as Write; the reserved byte is read and dropped. The link
// checks test the size first because a block in the file may carry fewer links.
uint64_t Cn4Block::ReadGuarded(std::streambuf& buffer, CompositionGuard& guard) {
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  uint8_t reserved = 0;
  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, sync_type_);
  bytes += ReadNumber(buffer, data_type_);
  bytes += ReadNumber(buffer, bit_offset_);
  bytes += ReadNumber(buffer, byte_offset_);
  bytes += ReadNumber(buffer, bit_count_);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, invalid_bit_position_);
  bytes += ReadNumber(buffer, precision_);
  bytes += ReadNumber(buffer, reserved);
  bytes += ReadNumber(buffer, nof_attachments_);
  bytes += ReadNumber(buffer, range_min_);
  bytes += ReadNumber(buffer, range_max_);
  bytes += ReadNumber(buffer, limit_min_);
  bytes += ReadNumber(buffer, limit_max_);
  bytes += ReadNumber(buffer, ext_limit_min_);
  bytes += ReadNumber(buffer, ext_limit_max_);

  name_ = ReadTx4(buffer, kLinkName);

  // Reads in this order: composition, source, conversion, signal-data list, unit, comment.
  if (link_list_.size() > kLinkComposition) {
    ReadComposition(*this, buffer, kLinkComposition, composition_list_, guard);
  }
  if (link_list_.size() > kLinkSource && Link(kLinkSource) != 0) {
    si_ = ReadSharedBlock<Si4Block>(*this, buffer, kLinkSource, Si4Block::kKinds);
  }
  if (link_list_.size() > kLinkConversion && Link(kLinkConversion) != 0) {
    cc_ = ReadSharedBlock<Cc4Block>(*this, buffer, kLinkConversion, Cc4Block::kKinds,
                                    [this, &buffer](Cc4Block& conversion) {
                                      // The conversion learns the channel's data type before it
                                      // reads itself.
                                      conversion.ChannelDataType(data_type_);
                                      conversion.Read(buffer);
                                    });
  }
  ReadBlockList(buffer, kLinkData, kChannelData);
  if (link_list_.size() > kLinkUnit && Link(kLinkUnit) != 0) {
    unit_ = std::make_unique<Md4Block>();
    unit_->Init(*this);
    FollowLink(*this, kLinkUnit, [&] { unit_->ReadAt(buffer, Link(kLinkUnit)); });
  }
  ReadMdComment(buffer, kLinkComment);
  // The attachment links are resolved once the whole file is read (a search
  // of the header's tree per link here would make reading quadratic).
  attachment_list_.clear();
  // Taken after reading, so this digest stands for the fields as stored in the file.
  stored_digest_ = FieldsDigest();
  return bytes;
}

// Links that do not resolve to an attachment are skipped, so the list may end up shorter than
// nof_attachments_.
void Cn4Block::FindReferencedBlocks(const ReferenceFinder& finder) {
  attachment_list_.clear();
  for (uint64_t index = 0; index < nof_attachments_; ++index) {
    const MdfBlock* block = finder.Find(*this, kLinkAttachments + index, At4Block::kKinds);
    if (const auto* attachment = dynamic_cast<const IAttachment*>(block); attachment != nullptr) {
      attachment_list_.push_back(attachment);
    }
  }
  // The x axis is looked up by its links where it is used; they are checked
  // here with the others.
  if (HasFlag(ChannelFlag::DefaultX)) {
    static_cast<void>(finder.FindElement(*this, kLinkAttachments + nof_attachments_));
  }
}

uint64_t Cn4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    // Its fields stand in the file; what it links may have changed: a new
    // name, source, conversion, unit or comment is written and linked, also
    // for its member channels.
    WriteBlockChain(*this, buffer, composition_list_, kLinkComposition, ChainRewrite::All);
    WriteLinks(buffer);
    return block_length_;
  }
  // For a new block, the link count is 8 plus the attachments plus 3 with a default x axis. With 2
  // attachments and an x axis that is 13 links, so the length is 24 + 104 + kDataBytes.
  block_id_ = "##CN";
  const std::vector<int64_t> attachment_links = AttachmentLinks(attachment_list_, *this, Name());
  nof_attachments_ = static_cast<uint16_t>(attachment_links.size());
  const bool default_x = HasFlag(ChannelFlag::DefaultX);
  const uint64_t nof_links = kLinkAttachments + nof_attachments_ + (default_x ? 3 : 0);
  link_list_.resize(static_cast<size_t>(nof_links), 0);
  block_length_ = 24 + 8 * nof_links + kDataBytes;

  // Members and linked children are written before the block, so their positions exist when the
  // link list goes out.
  WriteBlockChain(*this, buffer, composition_list_, kLinkComposition);
  WriteLinks(buffer);
  // Attachment and x-axis links are filled in after WriteLinks and before MdfBlock::Write emits
  // the link list.
  std::copy(attachment_links.begin(), attachment_links.end(),
            link_list_.begin() + static_cast<std::ptrdiff_t>(kLinkAttachments));
  if (default_x) {
    const size_t first = kLinkAttachments + nof_attachments_;
    link_list_[first] = default_x_.data_group != nullptr ? default_x_.data_group->Index() : 0;
    link_list_[first + 1] =
        default_x_.channel_group != nullptr ? default_x_.channel_group->Index() : 0;
    link_list_[first + 2] = default_x_.channel != nullptr ? default_x_.channel->Index() : 0;
  }

  // Same field order as ReadGuarded.
  uint64_t bytes = MdfBlock::Write(buffer);
  const uint8_t reserved = 0;
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, sync_type_);
  bytes += WriteNumber(buffer, data_type_);
  bytes += WriteNumber(buffer, bit_offset_);
  bytes += WriteNumber(buffer, byte_offset_);
  bytes += WriteNumber(buffer, bit_count_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, invalid_bit_position_);
  bytes += WriteNumber(buffer, precision_);
  bytes += WriteNumber(buffer, reserved);
  bytes += WriteNumber(buffer, nof_attachments_);
  bytes += WriteNumber(buffer, range_min_);
  bytes += WriteNumber(buffer, range_max_);
  bytes += WriteNumber(buffer, limit_min_);
  bytes += WriteNumber(buffer, limit_max_);
  bytes += WriteNumber(buffer, ext_limit_min_);
  bytes += WriteNumber(buffer, ext_limit_max_);
  UpdateBlockSize(buffer, bytes);
  // Reset on the first write, so CheckChanges measures later edits against what now stands in the
  // file.
  stored_digest_ = FieldsDigest();
  return bytes;
}

// Shared by both Write paths. A unit removed in memory clears a unit link that was already
// written.
void Cn4Block::WriteLinks(std::streambuf& buffer) {
  WriteTx4(buffer, kLinkName, name_);
  LinkChild(buffer, kLinkSource, si_.get());
  LinkChild(buffer, kLinkConversion, cc_.get());
  if (unit_) {
    LinkChild(buffer, kLinkUnit, unit_.get());
  } else if (Link(kLinkUnit) != 0) {
    SetLink(buffer, kLinkUnit, 0);  // the unit was taken away
  }
  WriteMdComment(buffer, kLinkComment);
}

// Lists the links, then the fields. The three x-axis rows appear only when the first x-axis link
// is nonzero.
void Cn4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next CN", ToHexString(Link(kLinkNext)), "Link to next channel",
                    BlockItemType::LinkItem);
  const MdfBlock* composition =
      Link(kLinkComposition) != 0 ? Find(Link(kLinkComposition)) : nullptr;
  dest.emplace_back("Composition CA/CN", ToHexString(Link(kLinkComposition)),
                    composition != nullptr ? "Link to " + composition->BlockType() + " block"
                                           : std::string("Link to composition block"),
                    BlockItemType::LinkItem);
  dest.emplace_back("Name TX", ToHexString(Link(kLinkName)), name_, BlockItemType::LinkItem);
  dest.emplace_back("Source SI", ToHexString(Link(kLinkSource)), "Link to source information",
                    BlockItemType::LinkItem);
  dest.emplace_back("Conversion CC", ToHexString(Link(kLinkConversion)),
                    "Link to channel conversion", BlockItemType::LinkItem);
  dest.emplace_back("Signal Data", ToHexString(Link(kLinkData)), "Link to signal data",
                    BlockItemType::LinkItem);
  dest.emplace_back("Unit MD", ToHexString(Link(kLinkUnit)), Unit(), BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", ToHexString(Link(kLinkComment)), Comment(),
                    BlockItemType::LinkItem);
  for (uint64_t index = 0; index < nof_attachments_; ++index) {
    dest.emplace_back("Attachment AT", ToHexString(Link(kLinkAttachments + index)),
                      "Reference to attachment", BlockItemType::LinkItem);
  }
  const uint64_t x_link = kLinkAttachments + nof_attachments_;
  if (Link(x_link) != 0) {
    dest.emplace_back("Reference DG", ToHexString(Link(x_link)), "Reference to x-axis data block",
                      BlockItemType::LinkItem);
    dest.emplace_back("Reference CG", ToHexString(Link(x_link + 1)),
                      "Reference to x-axis channel group", BlockItemType::LinkItem);
    dest.emplace_back("Reference CN", ToHexString(Link(x_link + 2)), "Reference to x-axis channel",
                      BlockItemType::LinkItem);
  }
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  // The block's file position serves as its Id.
  dest.emplace_back("Id", std::to_string(file_position_));
  dest.emplace_back("Name", name_);
  dest.emplace_back("Description", Description());
  dest.emplace_back("Unit", Unit());
  dest.emplace_back("Channel Type", ChannelTypeToString(static_cast<ChannelType>(type_)));
  dest.emplace_back("Synchronization Type", SyncTypeToString(static_cast<SyncType>(sync_type_)));
  dest.emplace_back("Data Type", ChannelDataTypeToString(static_cast<ChannelDataType>(data_type_)));
  dest.emplace_back("Bit Offset", std::to_string(bit_offset_));
  dest.emplace_back("Byte Offset", std::to_string(byte_offset_));
  dest.emplace_back("Bit Count", std::to_string(bit_count_));
  dest.emplace_back("Flags", FlagsText(flags_));
  dest.emplace_back("Invalid Bit Position", std::to_string(invalid_bit_position_));
  dest.emplace_back("Decimals", std::to_string(precision_));
  dest.emplace_back("Nof Attachments", std::to_string(nof_attachments_));
  dest.emplace_back("Range Min", ToString(range_min_));
  dest.emplace_back("Range Max", ToString(range_max_));
  dest.emplace_back("Limit Min", ToString(limit_min_));
  dest.emplace_back("Limit Max", ToString(limit_max_));
  dest.emplace_back("Extended Limit Min", ToString(ext_limit_min_));
  dest.emplace_back("Extended Limit Max", ToString(ext_limit_max_));
  if (md_comment_) {
    md_comment_->GetBlockProperty(dest);
  }
}

// Covers every stored field except nof_attachments_ and the reserved byte.
uint64_t Cn4Block::FieldsDigest() const {
  FieldDigest digest;
  digest.Add(type_).Add(sync_type_).Add(data_type_).Add(bit_offset_).Add(byte_offset_);
  digest.Add(bit_count_).Add(flags_).Add(invalid_bit_position_).Add(precision_);
  digest.Add(range_min_).Add(range_max_).Add(limit_min_).Add(limit_max_);
  digest.Add(ext_limit_min_).Add(ext_limit_max_);
  return digest.Value();
}

// Refuses members or arrays added to a stored block, and field edits detected by the digest. It
// then asks each member channel and array the same.
void Cn4Block::CheckChanges() const {
  RefuseAddedChildren(*this, name_, composition_list_,
                      "a member channel or channel array was added");
  if (file_position_ > 0 && FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, name_,
                         "its type, data type, bit count, offsets, flags, ranges or limits "
                         "changed");
  }
  for (const auto& block : composition_list_) {
    if (const auto* member = dynamic_cast<const Cn4Block*>(block.get()); member != nullptr) {
      member->CheckChanges();
    } else if (const auto* array = dynamic_cast<const Ca4Block*>(block.get()); array != nullptr) {
      array->CheckChanges();
    }
  }
}

}  // namespace mdf::detail

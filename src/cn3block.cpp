/*
 * Reads, writes and edits an MDF 3 channel block. Read takes the fixed fields first, then the
 * long-name link, display-name link and additional byte offset only while the block's size leaves
 * room for them, and then follows the links to the conversion, extension, dependency and text
 * blocks. Write either places a new block, with its name texts written before it, or, for a block
 * already in the file, rewrites only its name, conversion and comment links. The setters map the
 * library's channel and data types to MDF 3 codes and back, and UpdateConversionDataType keeps an
 * unshared conversion's data type in step. A digest of the fixed fields, taken after each read or
 * first write, lets CheckChanges refuse edits to a block that is already in the file.
 */
#include "cn3block.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "cc3block.h"
#include "cd3block.h"
#include "ce3block.h"
#include "cg3block.h"
#include "mdf/mdf3enums.h"
#include "mdf/mdfhelper.h"
#include "mdf3block.h"
#include "sharedblock.h"
#include "standingchange.h"
#include "tx3block.h"

namespace mdf::detail {

namespace {

// Indices into link_list_: the first five are read as the block's link list, and the two name
// links come from trailing fields that are appended after them.
constexpr uint64_t kLinkNextCn = 0;
constexpr uint64_t kLinkConversion = 1;
constexpr uint64_t kLinkExtension = 2;
constexpr uint64_t kLinkDependency = 3;
constexpr uint64_t kLinkComment = 4;
constexpr uint64_t kLinkLongName = 5;
constexpr uint64_t kLinkDisplayName = 6;
// Where the long-name link lies in the block; the display-name link follows.
constexpr uint64_t kLongNameField = 218;
// Only the five fixed links are read by ReadLink3List, so indices 5 and 6 exist only in blocks
// long enough to hold the trailing fields.
constexpr uint64_t kNofLinks = 5;
// The start offset counts bits in 16 bits: the byte part reaches 8191 at
// most, and the additional byte offset holds the rest.
constexpr uint32_t kStartBytes = 8192;

using Type3 = Mdf3DataType;

// Indexed by the MDF 3 signal data type code; any code past the end of the table shows as "Unknown
// Type".
std::string DataTypeText(uint16_t type) {
  static constexpr const char* kTexts[] = {
      "Unsigned Integer",
      "Signed Integer",
      "Float",
      "Double",
      "VAX F Float",
      "VAX G Float",
      "VAX D Float",
      "String",
      "Byte Array",
      "Unsigned Integer BE",
      "Signed Integer BE",
      "Float BE",
      "Double BE",
      "Unsigned Integer LE",
      "Signed Integer LE",
      "Float LE",
      "Double LE",
  };
  return type < std::size(kTexts) ? kTexts[type] : "Unknown Type";
}

// The longest prefix of at most max_length bytes that does not end inside a
// UTF-8 sequence.
std::string CutName(const std::string& name, size_t max_length) {
  // Steps back over UTF-8 continuation bytes: for "abcé" (é is two bytes) and max_length 4, byte 4
  // continues é, so the length drops to 3 and "abc" is returned.
  size_t length = std::min(name.size(), max_length);
  while (length > 0 && length < name.size() &&
         (static_cast<uint8_t>(name[length]) & 0xC0) == 0x80) {
    --length;
  }
  return name.substr(0, length);
}

// Each width has three codes (file order, big-endian, little-endian), and DataBytes uses these two
// checks to swap one width for the other.
bool IsFloat(uint16_t type) {
  const auto kind = static_cast<Type3>(type);
  return kind == Type3::Float || kind == Type3::FloatBe || kind == Type3::FloatLe;
}

bool IsDouble(uint16_t type) {
  const auto kind = static_cast<Type3>(type);
  return kind == Type3::Double || kind == Type3::DoubleBe || kind == Type3::DoubleLe;
}

}  // namespace

// A channel made in memory starts as a CN block of version 330.
Cn3Block::Cn3Block() {
  block_id_ = "CN";
  version_ = 330;
}

Cn3Block::~Cn3Block() = default;

void Cn3Block::Init(const MdfBlock& parent) {
  DataListBlock::Init(parent);
  // Null when the parent is not an MDF 3 channel group; SampleBuffer then hands out an empty
  // buffer.
  channel_group_ = dynamic_cast<const Cg3Block*>(&parent);
}

// The conversion's own blocks are searched before the block's list.
const MdfBlock* Cn3Block::Find(int64_t index) const {
  if (cc_) {
    if (const MdfBlock* found = cc_->Find(index); found != nullptr) {
      return found;
    }
  }
  return DataListBlock::Find(index);
}

uint64_t Cn3Block::Read(std::streambuf& buffer) {
  // The kinds passed here let the header refuse a block that is not a channel.
  uint64_t count = ReadHeader3(buffer, kKinds);
  count += ReadLink3List(buffer, kNofLinks);
  count += ReadNumber(buffer, channel_type_);
  count += ReadStr(buffer, short_name_, 32);
  count += ReadStr(buffer, description_, 128);
  count += ReadNumber(buffer, start_offset_);
  uint16_t bits = 0;
  count += ReadNumber(buffer, bits);
  // The file field is 16 bits wide, but nof_bits_ is wider, so a width set through DataBytes that
  // the field cannot hold is caught by Count16 when the block is written.
  nof_bits_ = bits;
  count += ReadNumber(buffer, signal_type_);
  count += ReadBool(buffer, range_valid_);
  count += ReadNumber(buffer, min_);
  count += ReadNumber(buffer, max_);
  count += ReadNumber(buffer, sampling_rate_);
  // Later versions added fields at the end; a field is read only when the
  // block has not ended before it.
  if (count < block_size_) {
    uint32_t link = 0;
    count += ReadNumber(buffer, link);
    link_list_.push_back(link);
  }
  if (count < block_size_) {
    uint32_t link = 0;
    count += ReadNumber(buffer, link);
    link_list_.push_back(link);
  }
  CheckLinks(buffer, kNofLinks);
  // Reset so that a block without this field reads as offset zero.
  additional_byte_offset_ = 0;
  if (count < block_size_) {
    uint16_t offset = 0;
    count += ReadNumber(buffer, offset);
    additional_byte_offset_ = offset;
  }
  // The declared block size is returned even when fewer bytes were read, so unknown trailing bytes
  // count as read.
  count = std::max<uint64_t>(count, block_size_);

  conversion_fault_.clear();
  if (Link(kLinkConversion) != 0) {
    try {
      cc_ = ReadSharedBlock<Cc3Block>(*this, buffer, kLinkConversion, Cc3Block::kKinds);
    } catch (const OtherVersionLinkError& error) {
      // An MDF 4 conversion that a converter left behind: the values of this
      // channel alone cannot be converted, which fails its group's reads
      // (Channel3ValueFault); the rest of the file reads, as other readers
      // read it.
      if (error.Holder() != file_position_) {
        throw;
      }
      conversion_fault_ = error.what();
      conversion_fault_.front() = 't';  // "the CN block at ...", as a value's other faults begin
    }
  }
  if (Link(kLinkExtension) != 0) {
    ce_ = ReadSharedBlock<Ce3Block>(*this, buffer, kLinkExtension, Ce3Block::kKinds);
  }
  if (Link(kLinkDependency) != 0) {
    cd_ = ReadSharedBlock<Cd3Block>(*this, buffer, kLinkDependency, Cd3Block::kKinds);
  }
  comment_ = ReadTx3(buffer, kLinkComment);
  long_name_ = ReadTx3(buffer, kLinkLongName);
  display_name_ = ReadTx3(buffer, kLinkDisplayName);
  // Both steps run after the conversion is read, so its data type follows this channel, and the
  // digest is the baseline that CheckChanges compares against.
  UpdateConversionDataType();
  stored_digest_ = FieldsDigest();
  return count;
}

uint64_t Cn3Block::Write(std::streambuf& buffer) {
  uint64_t count = block_size_;
  // A position below 1 means the block has not yet been placed in the file.
  if (file_position_ < 1) {
    // Checked before anything is written: a field that cannot hold its value
    // leaves no half-written channel behind.
    const uint16_t bits = Count16(nof_bits_, "bits in a channel");
    const uint16_t additional = Count16(additional_byte_offset_, "bytes of byte offset");
    block_id_ = "CN";
    block_size_ = kBlockSize;
    block_length_ = block_size_;
    // Five zero links, then the two name links are pushed, which gives the seven indices that Read
    // produces for a full block.
    link_list_.resize(kNofLinks, 0);
    // The names lie before the block, so their links are known when it is
    // written.
    const int64_t long_name_link = PlaceText3(*this, buffer, long_name_);
    const int64_t display_name_link = PlaceText3(*this, buffer, display_name_);
    WriteHeader3(*this, buffer);
    WriteNumber(buffer, channel_type_);
    WriteStr(buffer, short_name_, 32);
    WriteStr(buffer, description_, 128);
    WriteNumber(buffer, start_offset_);
    WriteNumber(buffer, bits);
    WriteNumber(buffer, signal_type_);
    WriteBool(buffer, range_valid_);
    WriteNumber(buffer, min_);
    WriteNumber(buffer, max_);
    WriteNumber(buffer, sampling_rate_);
    // MDF 3 links are 32-bit fields.
    WriteNumber(buffer, static_cast<uint32_t>(long_name_link));
    WriteNumber(buffer, static_cast<uint32_t>(display_name_link));
    WriteNumber(buffer, additional);
    link_list_.push_back(long_name_link);
    link_list_.push_back(display_name_link);
    count = kBlockSize;
    stored_digest_ = FieldsDigest();
  } else {
    // The names a channel in the file links may have changed.
    WriteNameLink(buffer, kLinkLongName, long_name_);
    WriteNameLink(buffer, kLinkDisplayName, display_name_);
  }

  // A conversion changed through the channel is a copy of its own, not yet in
  // the file.
  if (cc_) {
    // An index below 1 marks a conversion that has not yet been written, such as a private copy
    // made by OwnConversion.
    if (cc_->Index() < 1) {
      cc_->Init(*this);
      cc_->Write(buffer);
    }
    // The link field is rewritten only when it points somewhere else, so an unchanged conversion
    // costs no write.
    if (Link(kLinkConversion) != cc_->Index()) {
      UpdateLink3(*this, buffer, kLinkConversion, cc_->Index());
    }
  }
  // Extension and dependency blocks come only with channels read from a file,
  // which are in the file with their links already.
  WriteTextLink3(*this, buffer, kLinkComment, comment_);
  return count;
}

void Cn3Block::WriteNameLink(std::streambuf& buffer, uint64_t index, SharedText& name) {
  const int64_t position = PlaceText3(*this, buffer, name);
  if (position == Link(index)) {
    return;
  }
  // The name links are fields behind the channel's data, in the blocks of
  // the versions that have them.
  const uint64_t field = kLongNameField + 4 * (index - kLinkLongName);
  if (index >= link_list_.size() || field + 4 > block_size_) {
    throw std::runtime_error("The CN block at " + ToHexString(file_position_) +
                             " has no field for its " +
                             (index == kLinkLongName ? "long" : "display") + " name");
  }
  // Overwrites the 32-bit link field in place and keeps link_list_ equal to the file.
  SetFilePosition(buffer, file_position_ + static_cast<int64_t>(field));
  WriteNumber(buffer, static_cast<uint32_t>(position));
  link_list_[static_cast<size_t>(index)] = position;
}

void Cn3Block::Name(const std::string& name) {
  // A name longer than the short-name field is kept whole as the long name, with a UTF-8-safe
  // prefix as the short name; a name that fits clears the long name, so Name() gives the short one
  // back.
  if (name.size() > kMaxShortName) {
    short_name_ = CutName(name, kMaxShortName);
    long_name_ = name;
  } else {
    short_name_ = name;
    long_name_ = SharedText();
  }
}

std::string Cn3Block::Name() const {
  return long_name_.IsEmpty() ? short_name_ : long_name_.Text();
}

void Cn3Block::Unit(const std::string& unit) {
  // A unit lives in the conversion, so a channel without one gets a no-conversion block to hold
  // it.
  if (!cc_) {
    CreateChannelConversion()->Type(static_cast<uint8_t>(ConversionType::NoConversion));
  }
  // The change goes through OwnConversion, as every conversion edit here does.
  OwnConversion().Unit(unit);
}

std::string Cn3Block::Unit() const {
  if (cc_) {
    return cc_->Unit();
  }
  // A master channel without a conversion reports seconds.
  return Type() == static_cast<uint8_t>(mdf::ChannelType::Master) ? "s" : "";
}

bool Cn3Block::IsUnitValid() const {
  return cc_ || Type() == static_cast<uint8_t>(mdf::ChannelType::Master);
}

void Cn3Block::Type(uint8_t type) {
  // Only Master maps to the time type; every other type is stored as data and reads back as Fixed.
  channel_type_ = static_cast<uint8_t>(type) == static_cast<uint8_t>(mdf::ChannelType::Master)
                      ? static_cast<uint16_t>(Mdf3ChannelType::Time)
                      : static_cast<uint16_t>(Mdf3ChannelType::Data);
}

uint8_t Cn3Block::Type() const {
  return channel_type_ == static_cast<uint16_t>(Mdf3ChannelType::Time)
             ? static_cast<uint8_t>(mdf::ChannelType::Master)
             : static_cast<uint8_t>(mdf::ChannelType::Fixed);
}

uint8_t Cn3Block::Sync() const {
  return channel_type_ == static_cast<uint16_t>(Mdf3ChannelType::Time)
             ? static_cast<uint8_t>(mdf::SyncType::Time)
             : static_cast<uint8_t>(mdf::SyncType::None);
}

uint8_t Cn3Block::DataType() const {
  using Lib = ChannelDataType;
  // The plain integer, float and VAX codes follow the file's byte order, while the explicit BE and
  // LE codes ignore it.
  const bool big_endian = IsBigEndian();
  const auto result = [](Lib type) { return static_cast<uint8_t>(type); };
  switch (static_cast<Type3>(signal_type_)) {
    case Type3::SignedInteger:
      return result(big_endian ? Lib::SignedIntegerBe : Lib::SignedIntegerLe);
    case Type3::Float:
    case Type3::Double:
    case Type3::VaxFFloat:
    case Type3::VaxGFloat:
    case Type3::VaxDFloat:
      return result(big_endian ? Lib::FloatBe : Lib::FloatLe);
    case Type3::String:
      return result(Lib::StringAscii);
    case Type3::ByteArray:
      // A byte array under a date or time conversion is reported as the CANopen type, which
      // DataType(uint8_t) writes in the same form.
      if (cc_ && cc_->Type() == static_cast<uint8_t>(ConversionType::Date)) {
        return result(Lib::CanOpenDate);
      }
      if (cc_ && cc_->Type() == static_cast<uint8_t>(ConversionType::Time)) {
        return result(Lib::CanOpenTime);
      }
      return result(Lib::ByteArray);
    case Type3::UnsignedIntegerBe:
      return result(Lib::UnsignedIntegerBe);
    case Type3::SignedIntegerBe:
      return result(Lib::SignedIntegerBe);
    case Type3::FloatBe:
    case Type3::DoubleBe:
      return result(Lib::FloatBe);
    case Type3::UnsignedIntegerLe:
      return result(Lib::UnsignedIntegerLe);
    case Type3::SignedIntegerLe:
      return result(Lib::SignedIntegerLe);
    case Type3::FloatLe:
    case Type3::DoubleLe:
      return result(Lib::FloatLe);
    default:  // UnsignedInteger and any unknown type
      return result(big_endian ? Lib::UnsignedIntegerBe : Lib::UnsignedIntegerLe);
  }
}

void Cn3Block::DataType(uint8_t type) {
  using Lib = ChannelDataType;
  const bool big_endian = IsBigEndian();
  // The float codes pick the double variant from the current width, so DataBytes should be set
  // before the data type for an 8-byte value.
  const bool eight_bytes = DataBytes() == 8;
  // The first code is used in a little-endian file and the second in a big-endian one: in a
  // little-endian file a little-endian type takes the plain code, while a big-endian file needs
  // the explicit LE code.
  const auto set = [this](Type3 little, Type3 big, bool big_file) {
    signal_type_ = static_cast<uint16_t>(big_file ? big : little);
  };
  switch (static_cast<Lib>(type)) {
    case Lib::UnsignedIntegerLe:
      set(Type3::UnsignedInteger, Type3::UnsignedIntegerLe, big_endian);
      break;
    case Lib::UnsignedIntegerBe:
      set(Type3::UnsignedIntegerBe, Type3::UnsignedInteger, big_endian);
      break;
    case Lib::SignedIntegerLe:
      set(Type3::SignedInteger, Type3::SignedIntegerLe, big_endian);
      break;
    case Lib::SignedIntegerBe:
      set(Type3::SignedIntegerBe, Type3::SignedInteger, big_endian);
      break;
    case Lib::FloatLe:
      if (eight_bytes) {
        set(Type3::Double, Type3::DoubleLe, big_endian);
      } else {
        set(Type3::Float, Type3::FloatLe, big_endian);
      }
      break;
    case Lib::FloatBe:
      if (eight_bytes) {
        set(Type3::DoubleBe, Type3::Double, big_endian);
      } else {
        set(Type3::FloatBe, Type3::Float, big_endian);
      }
      break;
    case Lib::StringAscii:
    case Lib::StringUtf8:
      signal_type_ = static_cast<uint16_t>(Type3::String);
      break;
    case Lib::ByteArray:
      signal_type_ = static_cast<uint16_t>(Type3::ByteArray);
      break;
    case Lib::CanOpenDate:
    case Lib::CanOpenTime: {
      const bool date = static_cast<Lib>(type) == Lib::CanOpenDate;
      signal_type_ = static_cast<uint16_t>(Type3::ByteArray);
      // Dates take 56 bits and times 48; the early return skips the default bit count below.
      nof_bits_ = date ? 56 : 48;
      CreateChannelConversion()->Type(
          static_cast<uint8_t>(date ? ConversionType::Date : ConversionType::Time));
      UpdateConversionDataType();
      return;
    }
    default:
      signal_type_ = static_cast<uint16_t>(Type3::UnsignedInteger);
      break;
  }
  // A default width is set only when none has been given: 48 bits for a byte array, 32 for the
  // rest.
  if (nof_bits_ == 0) {
    nof_bits_ = static_cast<Lib>(type) == Lib::ByteArray ? 48 : 32;
  }
  UpdateConversionDataType();
}

void Cn3Block::DataBytes(uint64_t nof_bytes) {
  // Kept whole: a width the 16-bit field cannot hold fails the write instead
  // of wrapping.
  constexpr uint64_t kMaxBits = std::numeric_limits<uint32_t>::max();
  // Two bytes give 16 bits; a count past the 32-bit limit saturates instead of wrapping.
  nof_bits_ = nof_bytes > kMaxBits / 8 ? static_cast<uint32_t>(kMaxBits)
                                       : static_cast<uint32_t>(8 * nof_bytes);
  const auto kind = static_cast<Type3>(signal_type_);
  // The byte order is kept when the width changes: FloatBe set to 8 bytes becomes DoubleBe, and
  // DoubleLe set to 4 bytes becomes FloatLe.
  if (nof_bytes == 8 && IsFloat(signal_type_)) {
    signal_type_ = static_cast<uint16_t>(kind == Type3::Float     ? Type3::Double
                                         : kind == Type3::FloatBe ? Type3::DoubleBe
                                                                  : Type3::DoubleLe);
  } else if (nof_bytes == 4 && IsDouble(signal_type_)) {
    signal_type_ = static_cast<uint16_t>(kind == Type3::Double     ? Type3::Float
                                         : kind == Type3::DoubleBe ? Type3::FloatBe
                                                                   : Type3::FloatLe);
  }
}

uint64_t Cn3Block::DataBytes() const {
  // Rounds up: 12 bits take 2 bytes.
  return (static_cast<uint64_t>(nof_bits_) + 7) / 8;
}

uint8_t Cn3Block::Decimals() const {
  // 4-byte values get 9 decimals and every other width gets 17.
  return DataBytes() == 4 ? 9 : 17;
}

const IChannelConversion* Cn3Block::ChannelConversion() const {
  return cc_.get();
}

IChannelConversion* Cn3Block::CreateChannelConversion() {
  if (!cc_) {
    cc_ = std::make_shared<Cc3Block>();
    cc_->Init(*this);
    // A new conversion takes the channel's data type at once.
    UpdateConversionDataType();
    return cc_.get();
  }
  return &OwnConversion();
}

Cc3Block& Cn3Block::OwnConversion() {
  OwnBlock(*this, cc_);
  UpdateConversionDataType();
  return *cc_;
}

void Cn3Block::AddCc3(std::unique_ptr<Cc3Block>& conversion) {
  cc_ = std::move(conversion);
  UpdateConversionDataType();
}

void Cn3Block::UpdateConversionDataType() {
  // A conversion that other channels share keeps the data type of the channel
  // that read it first; each channel converts with its own (IChannelObserver).
  if (cc_ && !HasOtherOwners(cc_)) {
    cc_->ChannelDataType(DataType());
  }
}

void Cn3Block::BitOffset(uint16_t bits) {
  // Only the low three bits change: 10 bits stores 2, and the byte part is kept.
  start_offset_ = static_cast<uint16_t>((start_offset_ & ~uint16_t{7}) | (bits & 7));
}

void Cn3Block::ByteOffset(uint32_t bytes) {
  // 10000 bytes give 10000 % 8192 = 1808, stored as 14464 bits, plus an additional offset of 8192;
  // ByteOffset() then gives back 8192 + 1808 = 10000.
  start_offset_ = static_cast<uint16_t>(8 * (bytes % kStartBytes));
  additional_byte_offset_ = bytes - bytes % kStartBytes;
}

uint32_t Cn3Block::ByteOffset() const {
  return additional_byte_offset_ + start_offset_ / 8;
}

const IChannelGroup* Cn3Block::ChannelGroup() const {
  return channel_group_;
}

std::vector<uint8_t>& Cn3Block::SampleBuffer() const {
  if (channel_group_ != nullptr) {
    return channel_group_->SampleBuffer();
  }
  // A channel outside a group has no record to write into.
  static thread_local std::vector<uint8_t> no_buffer;
  no_buffer.clear();
  return no_buffer;
}

void Cn3Block::ValueRange(bool valid, double min, double max) {
  range_valid_ = valid;
  min_ = min;
  max_ = max;
}

void Cn3Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next CN", ToHexString(Link(kLinkNextCn)), "Link to next channel",
                    BlockItemType::LinkItem);
  dest.emplace_back("Conversion CC", ToHexString(Link(kLinkConversion)),
                    "Link to channel conversion", BlockItemType::LinkItem);
  dest.emplace_back("Source Dependency CE", ToHexString(Link(kLinkExtension)),
                    "Link to source dependency block", BlockItemType::LinkItem);
  dest.emplace_back("Dependency CD", ToHexString(Link(kLinkDependency)), "Link to dependency",
                    BlockItemType::LinkItem);
  dest.emplace_back("Comment TX", ToHexString(Link(kLinkComment)), comment_,
                    BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  // A type of 0 shows as data, and any other value shows as time.
  dest.emplace_back("Channel Type", channel_type_ == 0 ? "Data channel" : "Time channel");
  dest.emplace_back("Short Name", short_name_);
  dest.emplace_back("Description", description_);
  dest.emplace_back("Start Offset [bits]", std::to_string(start_offset_));
  dest.emplace_back("Number of bits", std::to_string(nof_bits_));
  dest.emplace_back("Signal Data Type", std::to_string(signal_type_), DataTypeText(signal_type_));
  dest.emplace_back("Range Valid", range_valid_ ? "True" : "False");
  dest.emplace_back("Min Range", FormatDouble(min_, 6));
  dest.emplace_back("Max Range", FormatDouble(max_, 6));
  dest.emplace_back("Sampling Rate [s]", FormatDouble(sampling_rate_, 3));
  dest.emplace_back("Long Nane", long_name_);
  dest.emplace_back("Display Nane", display_name_);
  dest.emplace_back("Byte Offset", std::to_string(additional_byte_offset_));
}

uint64_t Cn3Block::FieldsDigest() const {
  // Links, names' long forms and the conversion are left out, since Write can update their links
  // for a block that is already in the file.
  FieldDigest digest;
  digest.Add(channel_type_).Add(short_name_).Add(description_).Add(start_offset_);
  digest.Add(nof_bits_).Add(signal_type_).Add(range_valid_).Add(min_).Add(max_);
  digest.Add(sampling_rate_).Add(additional_byte_offset_);
  return digest.Value();
}

void Cn3Block::CheckChanges() const {
  // Only blocks already in the file are checked; a block still in memory may change freely until
  // it is written.
  if (file_position_ > 0 && FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, Name(),
                         "its short name, description, type, data type, bit count, offsets, "
                         "range or sampling rate changed");
  }
}

}  // namespace mdf::detail

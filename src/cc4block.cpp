/*
 * Reads, writes and evaluates MDF 4 conversion blocks, which turn a channel's raw values into
 * physical values or texts. Read sets up a ReadGuard that is handed down through the whole tree of
 * inverse and referenced conversions, so cycles, depth and total block count stay bounded; nested
 * conversions come in through ReadConversion, which may return a block already read for another
 * owner. Text references are kept as ReferenceText so that tables built in memory can be edited,
 * and Copy gives an owner its own unit and text references while conversions and the inverse stay
 * shared. Write emits the children first and then the block with their links. The table
 * conversions pick an entry of value_list_ and resolve its reference, with the last reference as
 * the default.
 */
#include "cc4block.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "md4block.h"
#include "mdf/imetadata.h"
#include "sharedblock.h"
#include "tx4block.h"

namespace mdf::detail {

namespace {

// The flag bits as plain integers, so they can be tested and set on flags_ with bitwise operators.
constexpr uint16_t kDecimalsValid = static_cast<uint16_t>(ConversionFlag::DecimalsValid);
constexpr uint16_t kRangeValid = static_cast<uint16_t>(ConversionFlag::RangeValid);
constexpr uint16_t kStatus = static_cast<uint16_t>(ConversionFlag::Status);

// Text references are set after creation (tables built in memory), which the
// text block itself does not offer. A reference is a text block from the start,
// so that a table built in memory converts before it is written, and stays one
// in the file whatever its text begins with.
class ReferenceText : public Tx4Block {
 public:
  ReferenceText() {
    block_id_ = "##TX";
    always_tx_ = true;
  }
  using Tx4Block::Text;
  // The using-declaration above keeps the base getter visible beside this setter, which would
  // otherwise hide it; the setter goes through ChangeText.
  void Text(const std::string& text) { ChangeText(text); }
  /// An object of the owner's own for the same text block.
  [[nodiscard]] std::unique_ptr<ReferenceText> Copy(const MdfBlock& owner) const {
    auto copy = std::make_unique<ReferenceText>();
    // The copy is bound to the new owner first, and CopyTextBlock then gives it this block's text.
    copy->Init(owner);
    copy->CopyTextBlock(*this);
    return copy;
  }
};

// What a conversion's references may be, by its type: the formula is a text;
// the keys and outputs of the text tables are texts, plain or XML, and a value
// or range may lead to a further conversion instead; a bit-field table is
// made of conversions. Types without references, and types this library does
// not know, take any of them.
const BlockKinds& ReferenceKinds(uint8_t type) {
  // The sets are static so the reference returned outlives the call.
  static constexpr BlockKinds kFormula{"TX"};
  static constexpr BlockKinds kTextOrConversion{"TX", "MD", "CC"};
  static constexpr BlockKinds kText{"TX", "MD"};
  static constexpr BlockKinds kConversion{"CC"};
  // Any byte is cast, so a number without a case, such as 200, gets the same permissive set as
  // types that have no references.
  switch (static_cast<ConversionType>(type)) {
    case ConversionType::Algebraic:
      return kFormula;
    case ConversionType::TextToValue:
    case ConversionType::TextToText:
      return kText;
    case ConversionType::BitfieldToText:
      return kConversion;
    default:
      return kTextOrConversion;
  }
}

// Yields nullptr both for a null block and for a block that is not a Tx4Block; every caller tests
// the result.
const Tx4Block* AsTextBlock(const MdfBlock* block) {
  return dynamic_cast<const Tx4Block*>(block);
}

// Display names for the property listing; 12 and above are shown as "Unknown".
std::string TypeText(uint8_t type) {
  switch (type) {
    case 0:
      return "1:1";
    case 1:
      return "Linear";
    case 2:
      return "Rational";
    case 3:
      return "Algebraic";
    case 4:
      return "Value to Value, Interpolation";
    case 5:
      return "Value to Value";
    case 6:
      return "Value Range to Value";
    case 7:
      return "Value to Text";
    case 8:
      return "Value Range to Text";
    case 9:
      return "Text to Value";
    case 10:
      return "Text to Text";
    case 11:
      return "Bitfield to Text";
    default:
      return "Unknown";
  }
}

}  // namespace

// What one read of a conversion tree has seen: the conversion blocks on the way
// from the first block down to the current one, and the number of blocks read.
struct Cc4Block::ReadGuard {
  // File positions of the conversions currently being read, from the first block down to the
  // current one; only this path is checked, so siblings may share a block.
  std::vector<int64_t> path;
  uint64_t nof_blocks = 0;

  // Throws on the block after the limit: with kMaxBlocks N, the (N+1)th counted block fails.
  void Count() {
    if (++nof_blocks > kMaxBlocks) {
      throw std::runtime_error("Too many conversion references");
    }
  }
};

Cc4Block::Cc4Block() {
  block_id_ = "##CC";
}

Cc4Block::~Cc4Block() {
  reference_list_.clear();
  unit_.reset();
  inverse_.reset();
}

// Every unit set here is stored as an Md4Block bound to this block, replacing any unit read from
// the file.
void Cc4Block::Unit(const std::string& unit) {
  auto block = std::make_unique<Md4Block>(unit);
  block->Init(*this);
  unit_ = std::move(block);
}

std::string Cc4Block::Unit() const {
  const auto* text_block = AsTextBlock(unit_.get());
  if (text_block == nullptr) {
    return {};
  }
  // A TX unit gives its text unchanged; any other text block gives ShortText.
  return text_block->IsTxBlock() ? text_block->Text() : text_block->ShortText();
}

void Cc4Block::Description(const std::string& description) {
  // The description is stored as the TX property of the metadata; when CreateMetaData yields null
  // it is dropped.
  if (IMetaData* metadata = CreateMetaData(); metadata != nullptr) {
    metadata->StringProperty("TX", description);
  }
}

std::string Cc4Block::Description() const {
  return Comment();
}

void Cc4Block::Decimals(uint8_t decimals) {
  // Setting the flag is what makes Decimals() and IsDecimalUsed() report this precision; without
  // it Decimals() returns 17.
  precision_ = decimals;
  flags_ |= kDecimalsValid;
}

uint8_t Cc4Block::Decimals() const {
  return IsDecimalUsed() ? precision_ : 17;
}

bool Cc4Block::IsUnitValid() const {
  // Judged by the stored link 1, not by whether unit_ is set.
  return link_list_.size() >= 2 && link_list_[1] != 0;
}

bool Cc4Block::IsDecimalUsed() const {
  return (flags_ & kDecimalsValid) != 0;
}

IChannelConversion* Cc4Block::Inverse() {
  // A shared inverse is replaced by this block's own copy on first access; the tree Find walks has
  // changed, so its cached miss is cleared.
  if (inverse_ && NeedsOwnCopy(inverse_)) {
    OwnBlock(*this, inverse_);
    missed_index_.store(0, std::memory_order_relaxed);
  }
  return inverse_.get();
}

IChannelConversion* Cc4Block::CreateInverse() {
  // Any existing inverse is replaced, not edited.
  auto inverse = std::make_shared<Cc4Block>();
  inverse->Init(*this);
  inverse_ = std::move(inverse);
  return inverse_.get();
}

std::unique_ptr<Cc4Block> Cc4Block::Copy(const MdfBlock& owner) const {
  auto copy = std::make_unique<Cc4Block>();
  copy->Init(owner);
  copy->CopyBlockFields(*this);
  copy->CopyConversionFields(*this);
  copy->type_ = type_;
  copy->precision_ = precision_;
  copy->flags_ = flags_;
  copy->nof_references_ = nof_references_;
  copy->range_min_ = range_min_;
  copy->range_max_ = range_max_;
  copy->name_ = name_;
  // The inverse pointer is shared with this block, not duplicated; Inverse() later gives the copy
  // its own one when NeedsOwnCopy asks for it.
  copy->inverse_ = inverse_;
  // Only an Md4Block unit is duplicated; a unit of any other type leaves the copy without one.
  if (const auto* unit = dynamic_cast<const Md4Block*>(unit_.get()); unit != nullptr) {
    copy->unit_ = unit->Copy(*copy);
  }
  copy->reference_list_.reserve(reference_list_.size());
  for (const auto& reference : reference_list_) {
    // Text references are duplicated for the copy; conversion references and empty slots keep the
    // same pointer.
    if (const auto* text = dynamic_cast<const ReferenceText*>(reference.get()); text != nullptr) {
      copy->reference_list_.push_back(text->Copy(*copy));
    } else {
      copy->reference_list_.push_back(reference);
    }
  }
  return copy;
}

void Cc4Block::Range(double min, double max) {
  range_min_ = min;
  range_max_ = max;
  // The flag is only ever set here, never cleared: Range(0, 10) then Range(5, 1) keeps RangeValid
  // and Range() returns (5, 1).
  if (max > min) {
    flags_ |= kRangeValid;
  }
}

std::optional<std::pair<double, double>> Cc4Block::Range() const {
  if ((flags_ & kRangeValid) == 0) {
    return {};
  }
  return std::make_pair(range_min_, range_max_);
}

void Cc4Block::AppendEmptyText() {
  auto text = std::make_unique<ReferenceText>();
  text->Init(*this);
  reference_list_.push_back(std::move(text));
}

void Cc4Block::Reference(uint16_t index, const std::string& text) {
  // Pads the table with empty text references: index 3 on an empty list appends four.
  while (reference_list_.size() <= index) {
    AppendEmptyText();
  }
  // A slot holding a conversion or nothing is left unchanged, and no error is reported.
  if (auto* text_block = dynamic_cast<ReferenceText*>(reference_list_[index].get())) {
    text_block->Text(text);
  }
  // Reference 0 is the formula, so the cached copy Formula() returns is refreshed.
  if (index == 0) {
    KeepFormula();
  }
}

std::string Cc4Block::Reference(uint16_t index) const {
  // Out-of-range, empty and non-TX slots all give "Not TX"; "Invalid" means the type says TX but
  // the object is not a Tx4Block.
  if (index >= reference_list_.size()) {
    return "Not TX";
  }
  const MdfBlock* block = reference_list_[index].get();
  if (block == nullptr || block->BlockType() != "TX") {
    return "Not TX";
  }
  const auto* text_block = AsTextBlock(block);
  return text_block != nullptr ? text_block->Text() : "Invalid";
}

void Cc4Block::Formula(const std::string& formula) {
  Reference(0, formula);
}

const std::string& Cc4Block::Formula() const {
  // The cached text of reference 0, refreshed by KeepFormula after a read and after Reference(0,
  // ...).
  return formula_;
}

void Cc4Block::KeepFormula() {
  const auto* text_block =
      reference_list_.empty() ? nullptr : AsTextBlock(reference_list_.front().get());
  formula_ = text_block != nullptr ? text_block->Text() : std::string();
}

const MdfBlock* Cc4Block::Find(int64_t index) const {
  // The last index not found is cached, so asking again for the same missing index returns at
  // once; index 0 never matches, which is why storing 0 clears the cache.
  if (index > 0 && index == missed_index_.load(std::memory_order_relaxed)) {
    return nullptr;
  }
  // Searches the inverse, then the unit, then each reference, and only then this block itself.
  if (inverse_) {
    if (const MdfBlock* found = inverse_->Find(index)) {
      return found;
    }
  }
  if (unit_) {
    if (const MdfBlock* found = unit_->Find(index)) {
      return found;
    }
  }
  for (const auto& reference : reference_list_) {
    if (reference) {
      if (const MdfBlock* found = reference->Find(index)) {
        return found;
      }
    }
  }
  const MdfBlock* found = MdfBlock::Find(index);
  if (found == nullptr) {
    // A miss is remembered; reads, writes and Inverse() clear it when the tree may have changed.
    missed_index_.store(index, std::memory_order_relaxed);
  }
  return found;
}

uint64_t Cc4Block::Read(std::streambuf& buffer) {
  // Each top-level read starts with an empty path and a zero count.
  ReadGuard guard;
  return ReadGuarded(buffer, guard);
}

uint64_t Cc4Block::ReadGuarded(std::streambuf& buffer, ReadGuard& guard) {
  const int64_t position = GetFilePosition(buffer);
  // The block's start position already lies on the path, so the tree loops back, e.g. a conversion
  // whose inverse links to itself.
  if (std::find(guard.path.begin(), guard.path.end(), position) != guard.path.end()) {
    throw std::runtime_error("Conversion block refers back to itself: " +
                             BlockAt(kKinds.First(), position) +
                             " is reached again through its own inverse or references");
  }
  // Depth is checked before this block is pushed, so a block at path depth kMaxNesting throws.
  if (guard.path.size() >= static_cast<size_t>(kMaxNesting)) {
    throw std::runtime_error("Conversion blocks nest too deep");
  }
  guard.Count();
  guard.path.push_back(position);
  // Reading replaces links and children, so any miss cached by Find is no longer valid.
  missed_index_.store(0, std::memory_order_relaxed);

  const uint64_t bytes = ReadHeader4(buffer, kKinds);
  ReadNumber(buffer, type_);
  ReadNumber(buffer, precision_);
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, nof_references_);
  ReadNumber(buffer, nof_values_);
  ReadNumber(buffer, range_min_);
  ReadNumber(buffer, range_max_);
  // The value-table part is capped at the bytes left in the stream, so a count larger than the
  // file holds is not taken at face value.
  CountSharedBytes(
      *this, buffer,
      8 * link_list_.size() +
          std::min<uint64_t>(8 * static_cast<uint64_t>(nof_values_), BytesLeft(buffer)));

  // Grown value by value: a short block ends in a read error, not in a large
  // allocation for a count it cannot hold.
  value_list_.clear();
  for (uint16_t index = 0; index < nof_values_; ++index) {
    // Bit-field tables hold 64-bit masks, other types hold doubles; both take 8 bytes per value.
    if (static_cast<ConversionType>(type_) == ConversionType::BitfieldToText) {
      uint64_t mask = 0;
      ReadNumber(buffer, mask);
      value_list_.emplace_back(mask);
    } else {
      double value = 0.0;
      ReadNumber(buffer, value);
      value_list_.emplace_back(value);
    }
  }

  name_ = ReadTx4(buffer, 0);
  if (link_list_.size() > 1 && link_list_[1] != 0) {
    auto unit = std::make_unique<Md4Block>();
    unit->Init(*this);
    FollowLink(*this, 1, [&] { unit->ReadAt(buffer, link_list_[1]); });
    unit_ = std::move(unit);
  }
  ReadMdComment(buffer, 2);
  if (link_list_.size() > 3 && link_list_[3] != 0) {
    // The inverse is read with the same guard, so a cycle through it is caught; it gets no channel
    // data type.
    inverse_ = ReadConversion(buffer, 3, guard, nullptr);
  }
  ReadReferences(buffer, guard);
  KeepFormula();

  // nesting_ is one more than the deepest child conversion: a leaf has 1, and a block whose
  // inverse has 2 gets 3. ReadConversion checks it for blocks shared between owners.
  nesting_ = 1;
  const auto below = [this](const MdfBlock* block) {
    if (const auto* conversion = dynamic_cast<const Cc4Block*>(block); conversion != nullptr) {
      nesting_ = std::max(nesting_, conversion->nesting_ + 1);
    }
  };
  below(inverse_.get());
  for (const auto& reference : reference_list_) {
    below(reference.get());
  }
  // The position leaves the path once the subtree is done, so a later sibling reaching the same
  // block counts as sharing, not as a cycle.
  guard.path.pop_back();
  // 24 bytes of fixed fields: type 1, precision 1, flags 2, two counts of 2 each, and two 8-byte
  // range limits; plus 8 per table value.
  return bytes + 24 + 8 * static_cast<uint64_t>(nof_values_);
}

void Cc4Block::ReadReferences(std::streambuf& buffer, ReadGuard& guard) {
  // References are read only once: a list already filled, or a count of zero, leaves the table as
  // it is.
  if (!reference_list_.empty() || nof_references_ == 0) {
    return;
  }
  for (uint64_t link_index = 4; link_index < 4 + static_cast<uint64_t>(nof_references_);
       ++link_index) {
    const int64_t link = Link(link_index);
    if (link_index >= link_list_.size() || link == 0) {
      // Missing or zero links keep an empty slot, so reference i stays aligned with value i.
      reference_list_.emplace_back();
      continue;
    }
    // ReferenceKinds limits the kinds the link may lead to by this conversion's type, e.g. only CC
    // for a bit-field table.
    const BlockKind kind = FollowLink(
        *this, link_index, [&] { return ReadLinkedKind(buffer, link, ReferenceKinds(type_)); });
    // The kind was found by reading at the link, so the position is set back to the block start
    // for the full read.
    SetFilePosition(buffer, link);
    if (kind == MakeBlockKind('T', 'X')) {
      // Text references count toward kMaxBlocks as well as conversions.
      guard.Count();
      auto text = std::make_unique<ReferenceText>();
      text->Init(*this);
      text->Read(buffer);
      reference_list_.push_back(std::move(text));
    } else if (kind == MakeBlockKind('C', 'C')) {
      // A nested conversion gets this block's channel data type so that it can choose its own
      // range bounds.
      reference_list_.push_back(ReadConversion(buffer, link_index, guard, &channel_data_type_));
    } else {
      // A kind other than TX or CC, such as MD, leaves an empty slot.
      reference_list_.emplace_back();
    }
  }
}

std::shared_ptr<Cc4Block> Cc4Block::ReadConversion(std::streambuf& buffer, uint64_t link_index,
                                                   ReadGuard& guard, const uint8_t* data_type) {
  auto conversion = ReadSharedBlock<Cc4Block>(*this, buffer, link_index, kKinds,
                                              [&buffer, &guard, data_type](Cc4Block& block) {
                                                if (data_type != nullptr) {
                                                  block.ChannelDataType(*data_type);
                                                }
                                                block.ReadGuarded(buffer, guard);
                                              });
  // A conversion read before for another owner brings its own nesting: added
  // to the way here, conversions would nest as deep as a file has of them.
  if (guard.path.size() + conversion->nesting_ > static_cast<size_t>(kMaxNesting)) {
    throw std::runtime_error("Conversion blocks nest too deep");
  }
  return conversion;
}

uint64_t Cc4Block::Write(std::streambuf& buffer) {
  // A block already in the file is written once: later calls from other owners return the stored
  // length.
  if (file_position_ > 0) {
    return block_length_;
  }
  missed_index_.store(0, std::memory_order_relaxed);
  nof_values_ = static_cast<uint16_t>(value_list_.size());
  nof_references_ = static_cast<uint16_t>(reference_list_.size());
  block_id_ = "##CC";
  // Four fixed links (name, unit, comment, inverse) plus one per reference.
  link_list_.resize(4 + static_cast<size_t>(nof_references_), 0);
  // 24-byte header, 8 per link, 24 bytes of fixed fields and 8 per value: 2 references and 3
  // values give 8 * (2 + 10 + 3) = 120.
  block_length_ = 8 * (static_cast<uint64_t>(nof_references_) + 10 + nof_values_);

  // Children are written before this block so that their file positions exist when the links are
  // filled in; an Index() below 1 means not yet written.
  WriteTx4(buffer, 0, name_);
  if (unit_) {
    if (unit_->Index() < 1) {
      unit_->Write(buffer);
    }
    UpdateLink(buffer, 1, unit_->Index());
  }
  WriteMdComment(buffer, 2);
  if (inverse_) {
    if (inverse_->Index() < 1) {
      inverse_->Write(buffer);
    }
    UpdateLink(buffer, 3, inverse_->Index());
  }
  for (uint16_t index = 0; index < nof_references_; ++index) {
    auto& reference = reference_list_[index];
    // An empty slot keeps link 0.
    if (!reference) {
      continue;
    }
    if (reference->Index() < 1) {
      reference->Write(buffer);
    }
    UpdateLink(buffer, 4 + static_cast<uint64_t>(index), reference->Index());
  }

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, precision_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, nof_references_);
  bytes += WriteNumber(buffer, nof_values_);
  bytes += WriteNumber(buffer, range_min_);
  bytes += WriteNumber(buffer, range_max_);
  for (uint16_t index = 0; index < nof_values_; ++index) {
    const auto& value = value_list_[index];
    if (const auto* mask = std::get_if<uint64_t>(&value)) {
      bytes += WriteNumber(buffer, *mask);
    } else if (const auto* number = std::get_if<double>(&value)) {
      bytes += WriteNumber(buffer, *number);
    } else {
      bytes += WriteNumber(buffer, 0.0);
    }
  }
  // The header length is patched with the bytes actually written.
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

uint64_t Cc4Block::NofTableValues() const {
  // A block in the file trusts its stored count; a table in memory is capped at the 16-bit
  // maximum, so 70000 values count as 65535.
  return file_position_ > 0
             ? nof_values_
             : std::min<uint64_t>(value_list_.size(), std::numeric_limits<uint16_t>::max());
}

bool Cc4Block::ReferenceToText(size_t index, double channel_value, std::string& text,
                               uint8_t channel_data_type) const {
  // An empty slot converts to an empty text and succeeds; a CC slot converts the same raw value
  // again through the nested conversion.
  if (index >= reference_list_.size()) {
    return false;
  }
  const MdfBlock* block = reference_list_[index].get();
  if (block == nullptr) {
    text.clear();
    return true;
  }
  const std::string type = block->BlockType();
  if (type == "TX") {
    const auto* text_block = AsTextBlock(block);
    if (text_block == nullptr) {
      return false;
    }
    text = text_block->Text();
    return true;
  }
  if (type == "CC") {
    const auto* conversion = dynamic_cast<const IChannelConversion*>(block);
    return conversion != nullptr && conversion->Convert(channel_value, text, channel_data_type);
  }
  return false;
}

bool Cc4Block::ConvertValueToText(double channel_value, std::string& eng_value,
                                  uint8_t channel_data_type) const {
  if (reference_list_.empty()) {
    return false;
  }
  // The last reference is the default: with values {1, 2, 3} and four references, 2 selects
  // reference 1, and 9 selects reference 3. Values are matched by exact equality.
  size_t selected = reference_list_.size() - 1;
  const uint64_t nof_values = NofTableValues();
  if (nof_values != 0) {
    for (size_t index = 0; index < value_list_.size() && index < nof_values; ++index) {
      if (Parameter(static_cast<uint16_t>(index)) == channel_value) {
        selected = index;
        break;
      }
    }
  }
  return ReferenceToText(selected, channel_value, eng_value, channel_data_type);
}

bool Cc4Block::ConvertValueRangeToText(double channel_value, std::string& eng_value,
                                       uint8_t channel_data_type) const {
  if (reference_list_.empty()) {
    return false;
  }
  size_t selected = reference_list_.size() - 1;
  const uint64_t nof_values = NofTableValues();
  // Value pairs (2i, 2i + 1) are the bounds of range i. With values {0, 10, 10, 20}, an integer
  // channel maps 10 to range 0 and a float channel maps it to range 1; other data types always
  // fall to the default.
  for (size_t index = 0; 2 * index + 1 < value_list_.size() && index < nof_values; ++index) {
    const double lower = Parameter(static_cast<uint16_t>(2 * index));
    const double upper = Parameter(static_cast<uint16_t>(2 * index + 1));
    bool match = false;
    if (IsIntegerDataType(channel_data_type)) {
      match = lower <= channel_value && channel_value <= upper;
    } else if (IsFloatDataType(channel_data_type)) {
      match = lower <= channel_value && channel_value < upper;
    }
    if (match) {
      selected = index;
      break;
    }
  }
  return ReferenceToText(selected, channel_value, eng_value, channel_data_type);
}

bool Cc4Block::ConvertTextToValue(const std::string& channel_value, double& eng_value) const {
  if (value_list_.empty()) {
    return false;
  }
  // Reference i is the key text of value i, and the last value is the default. With references
  // "off", "on" and values {0, 1, -1}, "on" gives 1 and "x" gives -1.
  size_t selected = value_list_.size() - 1;
  const uint64_t nof_values = NofTableValues();
  for (size_t index = 0; index < nof_values; ++index) {
    if (index >= reference_list_.size()) {
      break;
    }
    const MdfBlock* block = reference_list_[index].get();
    const Tx4Block* text_block =
        block != nullptr && block->BlockType() == "TX" ? AsTextBlock(block) : nullptr;
    // A non-text key inside the compared range fails the whole conversion rather than being
    // skipped.
    if (text_block == nullptr) {
      return false;
    }
    if (text_block->Text() == channel_value) {
      selected = index;
      break;
    }
  }
  if (selected >= value_list_.size()) {
    return false;
  }
  eng_value = Parameter(static_cast<uint16_t>(selected));
  return true;
}

bool Cc4Block::ConvertTextToText(const std::string& channel_value, std::string& eng_value) const {
  if (reference_list_.empty()) {
    return false;
  }
  const auto text_at = [this](size_t index) -> const Tx4Block* {
    const MdfBlock* block = reference_list_[index].get();
    return block != nullptr && block->BlockType() == "TX" ? AsTextBlock(block) : nullptr;
  };
  // References alternate key and output with a trailing default: for "a", "A", "b", "B", "?", the
  // input "b" gives "B" and "z" gives "?". A single reference is always the output.
  size_t selected = 0;
  if (reference_list_.size() > 1) {
    selected = reference_list_.size() - 1;
    for (size_t key = 1; key < reference_list_.size(); key += 2) {
      const Tx4Block* key_text = text_at(key - 1);
      if (key_text == nullptr) {
        return false;
      }
      if (key_text->Text() == channel_value) {
        selected = key;
        break;
      }
    }
  }
  const Tx4Block* result = text_at(selected);
  if (result == nullptr) {
    return false;
  }
  eng_value = result->Text();
  return true;
}

void Cc4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);

  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Name TX", ToHexString(Link(0)), name_, BlockItemType::LinkItem);
  // The unit's text is not listed here, only whether a unit object is present.
  dest.emplace_back("Unit TX/MD", ToHexString(Link(1)), unit_ ? "" : "<Invalid>",
                    BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", ToHexString(Link(2)), Comment(), BlockItemType::LinkItem);
  dest.emplace_back("Inverse CC", ToHexString(Link(3)), "Link to inverse formula",
                    BlockItemType::LinkItem);
  for (const auto& reference : reference_list_) {
    if (!reference) {
      continue;
    }
    const std::string type = reference->BlockType();
    if (type == "TX") {
      const auto* text_block = AsTextBlock(reference.get());
      dest.emplace_back("Reference Link TX", ToHexString(reference->Index()),
                        text_block != nullptr ? text_block->Text() : std::string(),
                        BlockItemType::LinkItem);
    } else if (type == "CC") {
      const auto* conversion = dynamic_cast<const IChannelConversion*>(reference.get());
      dest.emplace_back("Reference Link CC", ToHexString(reference->Index()),
                        conversion != nullptr ? conversion->Name() : std::string(),
                        BlockItemType::LinkItem);
    }
  }
  dest.emplace_back("", "", "", BlockItemType::BlankItem);

  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  if (Link(0) != 0) {
    dest.emplace_back("Name", name_);
  }
  if (Link(1) != 0) {
    dest.emplace_back("Unit", Unit());
  }
  if (precision_ != 255) {
    dest.emplace_back("Nof Decimals", std::to_string(precision_));
  }
  dest.emplace_back("Conversion Type", TypeText(type_));
  std::string flags;
  // Set flags are joined by commas, e.g. DecimalsValid and Status give "Decimal,Status".
  for (const auto& [bit, text] : {std::pair{kDecimalsValid, "Decimal"},
                                  std::pair{kRangeValid, "Range"}, std::pair{kStatus, "Status"}}) {
    if ((flags_ & bit) != 0) {
      flags += flags.empty() ? text : std::string(",") + text;
    }
  }
  dest.emplace_back("Flags", flags);
  dest.emplace_back("Nof References", std::to_string(nof_references_));
  dest.emplace_back("Nof Values", std::to_string(nof_values_));
  dest.emplace_back("Min Range", ToString(range_min_));
  dest.emplace_back("Max Range", ToString(range_max_));
  // The row count is the table size modulo 65536: 70000 values list 4464 rows.
  const size_t nof_rows = value_list_.size() % 65536;
  for (size_t index = 0; index < nof_rows; ++index) {
    dest.emplace_back("Value " + std::to_string(index),
                      ToString(Parameter(static_cast<uint16_t>(index))));
  }
  // The comment's metadata properties are appended after the block's own rows.
  if (md_comment_) {
    md_comment_->GetBlockProperty(dest);
  }
}

}  // namespace mdf::detail

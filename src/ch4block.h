#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/ichannelhierarchy.h"
#include "mdfblock.h"

namespace mdf::detail {

class ReferenceFinder;

/// The MDF 4 channel hierarchy block "##CH": links to the next node on the same
/// level, the first child, the name text and the comment, then one (DG, CG, CN)
/// link triple per element; data: element count, hierarchy type, 3 reserved
/// bytes. A node owns its child nodes.
///
/// Element references are links on disk and pointers in memory: a node read
/// from a file gets its elements from FindReferencedBlocks once the whole file
/// is read; a written node takes its links from the pointers, and those to
/// blocks not in the file yet when it is written once they are
/// (WriteElementLinks).
class Ch4Block : public MdfBlock, public IChannelHierarchy {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"CH"};

  Ch4Block();
  ~Ch4Block() override = default;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// This node, its comment or a block of its subtree at that position.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads the node and its whole subtree. A subtree that leads back to a node
  /// already read throws.
  uint64_t Read(std::streambuf& buffer) override;
  /// Written once, after its texts and subtree. A node already in the file
  /// writes its changed texts and comment, and appends children added since.
  uint64_t Write(std::streambuf& buffer) override;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  [[nodiscard]] const std::string& Name() const override { return name_.Text(); }
  void Name(const std::string& name) override { name_ = name; }
  void Type(uint8_t type) override { type_ = type; }
  [[nodiscard]] uint8_t Type() const override { return type_; }
  [[nodiscard]] std::string Description() const override { return CommentText(); }
  void Description(const std::string& description) override { Md4Comment(description); }
  void AddElementReference(const ElementReference& reference) override {
    elements_.push_back(reference);
  }
  [[nodiscard]] const std::vector<ElementReference>& ElementReferences() const override {
    return elements_;
  }
  IChannelHierarchy* CreateChannelHierarchy() override;
  [[nodiscard]] std::vector<IChannelHierarchy*> ChannelHierarchies() const override;

  /// Turns the element links read from the file into pointers to the blocks
  /// that the finder holds at those positions, in this node and its subtree;
  /// a link to a block of another kind than its member's throws (see
  /// ReferenceFinder).
  void FindReferencedBlocks(const ReferenceFinder& finder);

  [[nodiscard]] uint32_t NofElements() const { return nof_elements_; }

  /// Links the elements of this node and its subtree, in the file, to the
  /// blocks they name that were not in the file when the node was written and
  /// are now: the header calls it once its data groups are written. A block
  /// that is not a block of this file, or not written, stays 0 and is said
  /// once (see HasUnwrittenReferences).
  void WriteElementLinks(std::streambuf& buffer);
  /// Whether an element of this node or its subtree names a block that the
  /// file does not hold, so that its link is 0.
  [[nodiscard]] bool HasUnwrittenReferences() const;

  /// Throws when a node of this subtree stands in the file and its type or
  /// elements changed.
  void CheckChanges() const;

  /// Levels a tree read from a file may have: far more than any real file
  /// uses, few enough for the recursion that reads, resolves and frees it.
  static constexpr uint32_t kMaxDepth = 1000;

 private:
  uint32_t nof_elements_ = 0;
  uint8_t type_ = 0;
  SharedText name_;
  std::vector<std::unique_ptr<Ch4Block>> children_;
  std::vector<ElementReference> elements_;
  // Positions read so far in the tree this node is the top of; only used
  // while the tree is being read.
  mutable std::set<int64_t> tree_positions_;
  // While reading: the top node of the tree and this node's level (1 at the top).
  const Ch4Block* top_ = this;
  uint32_t depth_ = 1;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read and resolved, or first written.
  /// Element links whose blocks are not in the file, said once.
  std::set<uint64_t> unwritten_links_;

  [[nodiscard]] uint64_t FieldsDigest() const;
  /// The link to a member's block: its position when it is a block of this
  /// node's file in the file, else 0.
  [[nodiscard]] int64_t MemberLink(const IBlock* member) const;
};

}  // namespace mdf::detail

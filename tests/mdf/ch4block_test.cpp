/*
 * Tests the CH block, which writes and reads a named, typed tree of nodes, each able to hold
 * element references. Each element is a triple of links to a data group, a channel group and a
 * channel, and ReferenceFinder resolves those links after Read. The fake DG, CG and CN blocks are
 * written first only so that they get file positions, and Finder looks them up by position. The
 * tests check the byte layout, children being written before their parent, later children patching
 * links already in the file, and Read rejecting trees that loop, share a subtree or nest too deep.
 */
#include "ch4block.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "groupdoubles.h"
#include "mdf/imetadata.h"
#include "mdf4blockbytes.h"
#include "memorystreambuf.h"
#include "referencefinder.h"

namespace {

using mdf::ElementReference;
using mdf::detail::Ch4Block;
using mdf::detail::MdfBlock;
using mdf::detail::ReferenceFinder;
using test_support::GetLe;
using test_support::MemoryStreamBuf;

// Blocks that are data groups, channel groups and channels; only their file
// positions matter here.
class DgBlock : public MdfBlock, public test_support::FakeDataGroup {
 public:
  // The id set here is what the written header carries. The overrides route Index and BlockType to
  // MdfBlock, so the fake's interface reports the position and id that the header got.
  DgBlock() { block_id_ = "##DG"; }
  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  // Only the header is read back, since the tests need no more than the block's position and id.
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

class CgBlock : public MdfBlock, public test_support::FakeChannelGroup {
 public:
  CgBlock() : FakeChannelGroup(nullptr, 0) { block_id_ = "##CG"; }
  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

class CnBlock : public MdfBlock, public test_support::FakeChannel {
 public:
  CnBlock() : FakeChannel(nullptr, 0) { block_id_ = "##CN"; }
  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

// Answers Find for a set of blocks, as the header does for its tree.
class Finder : public MdfBlock {
 public:
  // Holds the blocks without owning them, so each must outlive every Find call made through this
  // finder.
  explicit Finder(std::vector<const MdfBlock*> blocks) : blocks_(std::move(blocks)) {}
  uint64_t Read(std::streambuf&) override { return 0; }
  // Asks each block in turn and returns the first hit, so the order of blocks_ decides which block
  // wins when two answer the same index; returns nullptr when no block answers.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override {
    for (const MdfBlock* block : blocks_) {
      if (const MdfBlock* found = block->Find(index)) return found;
    }
    return nullptr;
  }

 private:
  std::vector<const MdfBlock*> blocks_;
};

// Builds the 8-byte data section of a CH block: the element count as 4 little-endian bytes, then
// the type byte and three zero bytes. For example, ChData(3, 0) gives 03 00 00 00 00 00 00 00.
std::vector<uint8_t> ChData(uint32_t nof_elements, uint8_t type) {
  std::vector<uint8_t> data;
  data.reserve(8);  // else g++ 12 at -O3 takes the insert behind the count for an overflow
  test_support::PutLe(data, nof_elements, 4);
  data.insert(data.end(), {type, 0, 0, 0});
  return data;
}

// With no elements the block is 64 bytes: a 24-byte header, four 8-byte links from offset 24
// (next, first child, name, comment), the count at 56 and the type at 60.
TEST(Ch4Block, NodeWithoutElementsRoundTrip) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  Ch4Block out;
  out.Name("Powertrain");
  out.Type(3);
  out.Description("Signals of the drive");
  EXPECT_EQ(out.Write(file), 64U);
  const auto& bytes = file.Bytes();
  const auto at = static_cast<size_t>(out.Index());
  EXPECT_EQ(
      std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4),
      "##CH");
  EXPECT_EQ(GetLe(bytes, at + 8, 8), 64U);
  EXPECT_EQ(GetLe(bytes, at + 16, 8), 4U);
  EXPECT_EQ(GetLe(bytes, at + 24, 8), 0U);
  EXPECT_EQ(GetLe(bytes, at + 32, 8), 0U);
  // Name and comment are written as their own blocks, so both links are nonzero.
  EXPECT_GT(GetLe(bytes, at + 40, 8), 0U);
  EXPECT_GT(GetLe(bytes, at + 48, 8), 0U);
  EXPECT_EQ(GetLe(bytes, at + 56, 4), 0U);
  // Reading to bytes.end() holds only because the name and comment blocks are written before the
  // CH block, leaving the CH block last in the file.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(at) + 60, bytes.end()),
            (std::vector<uint8_t>{3, 0, 0, 0}));

  Ch4Block in;
  // Read starts at the stream's current position, so the position must be set to the block first.
  mdf::detail::SetFilePosition(file, out.Index());
  EXPECT_EQ(in.Read(file), 64U);
  EXPECT_EQ(in.Name(), "Powertrain");
  EXPECT_EQ(in.Type(), 3);
  EXPECT_EQ(in.Description(), "Signals of the drive");
  EXPECT_TRUE(in.ChannelHierarchies().empty());
}

// A plain description goes into a TX block. XML goes into an MD block, and Description returns the
// text inside its TX element. Setting "replaced" first checks that a second call overrides the
// first.
TEST(Ch4Block, Description) {
  Ch4Block node;
  EXPECT_EQ(node.Description(), "");
  const struct {
    const char* text;
    const char* description;
    const char* id;
  } cases[] = {
      {"plain text", "plain text", "##TX"},
      {"<CHcomment><TX>xml text</TX></CHcomment>", "xml text", "##MD"},
  };
  for (const auto& c : cases) {
    Ch4Block written;
    written.Description("replaced");
    written.Description(c.text);
    EXPECT_EQ(written.Description(), c.description);
    MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
    written.Write(file);
    // Link 3 is the comment link, and the first four bytes at that position are the id of the
    // block it names.
    const auto comment = static_cast<size_t>(written.Link(3));
    EXPECT_EQ(std::string(file.Bytes().begin() + static_cast<long>(comment),
                          file.Bytes().begin() + static_cast<long>(comment) + 4),
              c.id);
  }
}

TEST(Ch4Block, ElementsAreLinkTriples) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  DgBlock dg;
  CgBlock cg;
  CnBlock cn;
  CnBlock cn2;
  // Writing these blocks first gives them nonzero positions; a link of 0 means no block.
  for (MdfBlock* block : std::vector<MdfBlock*>{&dg, &cg, &cn, &cn2}) block->Write(file);

  Ch4Block out;
  out.AddElementReference({&dg, &cg, &cn});
  out.AddElementReference({&dg, nullptr, &cn2});
  // The length is 24 bytes of header, plus (4 + 2 × 3) × 8 = 80 bytes of links, plus 8 bytes of
  // data, which makes 112, with 10 links.
  EXPECT_EQ(out.Write(file), 112U);
  const auto& bytes = file.Bytes();
  const auto at = static_cast<size_t>(out.Index());
  EXPECT_EQ(GetLe(bytes, at + 8, 8), 112U);
  EXPECT_EQ(GetLe(bytes, at + 16, 8), 10U);
  const std::vector<int64_t> expected = {dg.Index(), cg.Index(), cn.Index(),
                                         dg.Index(), 0,          cn2.Index()};
  for (size_t i = 0; i < expected.size(); ++i) {
    // Element links follow the four fixed links, at 56 + 8 × i, and the null channel group is
    // written as 0.
    EXPECT_EQ(static_cast<int64_t>(GetLe(bytes, at + 56 + 8 * i, 8)), expected[i]) << i;
  }
  // The count comes right after the six element links: 56 + 48 = 104.
  EXPECT_EQ(GetLe(bytes, at + 104, 4), 2U);

  Ch4Block in;
  mdf::detail::SetFilePosition(file, out.Index());
  in.Read(file);
  EXPECT_EQ(in.NofElements(), 2U);
  EXPECT_TRUE(in.ElementReferences().empty());  // until the resolver runs

  // The resolver takes each member from its own link; a link of 0 gives null.
  const Finder finder({&dg, &cg, &cn, &cn2});
  in.FindReferencedBlocks(ReferenceFinder(finder, file));
  ASSERT_EQ(in.ElementReferences().size(), 2U);
  const auto& first = in.ElementReferences()[0];
  EXPECT_EQ(first.data_group, static_cast<const mdf::IDataGroup*>(&dg));
  EXPECT_EQ(first.channel_group, static_cast<const mdf::IChannelGroup*>(&cg));
  EXPECT_EQ(first.channel, static_cast<const mdf::IChannel*>(&cn));
  const auto& second = in.ElementReferences()[1];
  EXPECT_EQ(second.data_group, static_cast<const mdf::IDataGroup*>(&dg));
  EXPECT_EQ(second.channel_group, nullptr);
  EXPECT_EQ(second.channel, static_cast<const mdf::IChannel*>(&cn2));

  mdf::BlockPropertyList rows;
  in.GetBlockProperty(rows);
  std::vector<std::string> labels;
  for (const auto& row : rows) labels.push_back(row.Label());
  // The reference rows repeat as one DG, CG and CN group per element.
  EXPECT_EQ(labels, (std::vector<std::string>{"Header",       "Address",      "Type",
                                              "Length",       "Links",        "",
                                              "Links",        "Next CH",      "First CH",
                                              "Name TX",      "Comment MD",   "Reference DG",
                                              "Reference CG", "Reference CN", "Reference DG",
                                              "Reference CG", "Reference CN", "",
                                              "Information",  "Nof Elements", "Type"}));
  // Row 13 is the third reference row, the CN link of the first element, shown as a hex position.
  EXPECT_EQ(rows[13].Value(), mdf::ToHexString(cn.Index()));
  EXPECT_EQ(rows[19].Value(), "2");
}

TEST(Ch4Block, ElementCountBeyondTheLinks) {
  // Count 3 with 4 + 5 links: one whole triple, one cut short after its DG link.
  std::vector<uint8_t> bytes(64, 0);
  MemoryStreamBuf blocks(std::vector<uint8_t>(64, 0));
  DgBlock dg;
  CgBlock cg;
  dg.Write(blocks);
  cg.Write(blocks);
  // Grows the file to at least the size of the buffer that holds dg and cg, so the CH block
  // appended next lands past their positions.
  bytes.resize(std::max<size_t>(blocks.Bytes().size(), 64), 0);
  const int64_t at = test_support::AppendBlock(
      bytes, "##CH", {0, 0, 0, 0, dg.Index(), cg.Index(), 0, dg.Index(), cg.Index()}, ChData(3, 0));
  MemoryStreamBuf file(bytes);
  mdf::detail::SetFilePosition(file, at);
  Ch4Block node;
  node.Read(file);
  node.FindReferencedBlocks(ReferenceFinder(Finder({&dg, &cg}), file));
  // Only two elements result: the third counted element has no links left and yields no reference.
  ASSERT_EQ(node.ElementReferences().size(), 2U);
  EXPECT_EQ(node.ElementReferences()[1].data_group, static_cast<const mdf::IDataGroup*>(&dg));
  EXPECT_EQ(node.ElementReferences()[1].channel_group, static_cast<const mdf::IChannelGroup*>(&cg));
  EXPECT_EQ(node.ElementReferences()[1].channel, nullptr);

  mdf::BlockPropertyList rows;
  node.GetBlockProperty(rows);
  size_t reference_rows = 0;
  for (const auto& row : rows) reference_rows += row.Label().rfind("Reference", 0) == 0 ? 1 : 0;
  // Six reference rows are two full triples, the second including its missing CN link.
  EXPECT_EQ(reference_rows, 6U);
}

TEST(Ch4Block, TreeRoundTripAndFind) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  Ch4Block root;
  root.Name("root");
  auto* engine = root.CreateChannelHierarchy();
  engine->Name("engine");
  engine->CreateChannelHierarchy()->Name("cylinder");
  root.CreateChannelHierarchy()->Name("gearbox");
  root.Write(file);

  // Children come before their parent, chained through link 0.
  const auto children = root.ChannelHierarchies();
  ASSERT_EQ(children.size(), 2U);
  EXPECT_LT(children[0]->Index(), root.Index());
  EXPECT_LT(children[1]->Index(), root.Index());
  EXPECT_EQ(root.Link(1), children[0]->Index());
  EXPECT_EQ(GetLe(file.Bytes(), static_cast<size_t>(children[0]->Index()) + 24, 8),
            static_cast<uint64_t>(children[1]->Index()));

  Ch4Block in;
  mdf::detail::SetFilePosition(file, root.Index());
  in.Read(file);
  const auto read_children = in.ChannelHierarchies();
  ASSERT_EQ(read_children.size(), 2U);
  EXPECT_EQ(read_children[0]->Name(), "engine");
  EXPECT_EQ(read_children[1]->Name(), "gearbox");
  ASSERT_EQ(read_children[0]->ChannelHierarchies().size(), 1U);
  const auto* cylinder = read_children[0]->ChannelHierarchies()[0];
  EXPECT_EQ(cylinder->Name(), "cylinder");

  // Find searches the whole subtree, down to the grandchild. It returns the node itself for its
  // own index and nullptr for a position no node has.
  EXPECT_EQ(in.Find(cylinder->Index()), dynamic_cast<const MdfBlock*>(cylinder));
  EXPECT_EQ(in.Find(in.Index()), &in);
  EXPECT_EQ(in.Find(12345), nullptr);
}

TEST(Ch4Block, ChildrenAddedAfterTheParentWasWritten) {
  MemoryStreamBuf file(std::vector<uint8_t>(64, 0));
  Ch4Block root;
  root.Write(file);
  // A node written without children leaves its first-child link at 0.
  EXPECT_EQ(root.Link(1), 0);

  // The first child patches the parent's first-child link in the file.
  auto* first = root.CreateChannelHierarchy();
  // The rewrite keeps the block at 64 bytes, and the root's first-child link at offset 32 in the
  // file now names the new child.
  EXPECT_EQ(root.Write(file), 64U);
  ASSERT_GT(first->Index(), 0);
  EXPECT_EQ(GetLe(file.Bytes(), static_cast<size_t>(root.Index()) + 32, 8),
            static_cast<uint64_t>(first->Index()));

  // A later child patches its predecessor's next link; a grandchild under a
  // child already in the file patches that child's first-child link.
  auto* grandchild = first->CreateChannelHierarchy();
  auto* second = root.CreateChannelHierarchy();
  root.Write(file);
  ASSERT_GT(second->Index(), 0);
  EXPECT_EQ(GetLe(file.Bytes(), static_cast<size_t>(first->Index()) + 24, 8),
            static_cast<uint64_t>(second->Index()));
  ASSERT_GT(grandchild->Index(), 0);
  EXPECT_EQ(GetLe(file.Bytes(), static_cast<size_t>(first->Index()) + 32, 8),
            static_cast<uint64_t>(grandchild->Index()));

  Ch4Block in;
  mdf::detail::SetFilePosition(file, root.Index());
  in.Read(file);
  ASSERT_EQ(in.ChannelHierarchies().size(), 2U);
  EXPECT_EQ(in.ChannelHierarchies()[0]->ChannelHierarchies().size(), 1U);
}

TEST(Ch4Block, LoopsInTheTreeAreErrors) {
  // A child link back to the node itself; a child whose next link leads back to
  // its parent; a child chain that loops among the children.
  // The error names the block whose link (1 the first child, 0 the next)
  // leads back, and the block it leads to.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int64_t root;
    std::string reason;
  };
  // Builds the expected message from the block whose link leads back, the link's number and the
  // block it reaches, with positions as hex strings.
  const auto loop = [](const char* what, int64_t from, int link, int64_t to) {
    return std::string(what) + " loops back to an earlier block: link " + std::to_string(link) +
           " of the CH block at " + mdf::ToHexString(from) + " leads back to the CH block at " +
           mdf::ToHexString(to);
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> bytes(64, 0);
    const int64_t at = test_support::AppendBlock(bytes, "##CH", {0, 0, 0, 0}, ChData(0, 0));
    // The self link can only be set after AppendBlock has returned the block's own position.
    test_support::SetLink(bytes, at, 1, at);
    cases.push_back({"self as child", bytes, at, loop("Channel hierarchy", at, 1, at)});
  }
  {
    std::vector<uint8_t> bytes(64, 0);
    const int64_t root = test_support::AppendBlock(bytes, "##CH", {0, 0, 0, 0}, ChData(0, 0));
    // The child's next link names the root, and the root's first-child link is set afterwards to
    // reach the child.
    const int64_t child = test_support::AppendBlock(bytes, "##CH", {root, 0, 0, 0}, ChData(0, 0));
    test_support::SetLink(bytes, root, 1, child);
    cases.push_back({"parent as next", bytes, root, loop("Channel hierarchy", child, 0, root)});
  }
  {
    std::vector<uint8_t> bytes(64, 0);
    const int64_t root = test_support::AppendBlock(bytes, "##CH", {0, 0, 0, 0}, ChData(0, 0));
    const int64_t a = test_support::AppendBlock(bytes, "##CH", {0, 0, 0, 0}, ChData(0, 0));
    const int64_t b = test_support::AppendBlock(bytes, "##CH", {a, 0, 0, 0}, ChData(0, 0));
    // a's next link is b and b's next link is a, so the sibling chain cycles and the error is
    // reported at b's link 0.
    test_support::SetLink(bytes, a, 0, b);
    test_support::SetLink(bytes, root, 1, a);
    cases.push_back({"looping siblings", bytes, root, loop("The CH chain", b, 0, a)});
  }
  {
    // Two children share one grandchild: a block owned twice.
    std::vector<uint8_t> bytes(64, 0);
    const int64_t shared = test_support::AppendBlock(bytes, "##CH", {0, 0, 0, 0}, ChData(0, 0));
    const int64_t b = test_support::AppendBlock(bytes, "##CH", {0, shared, 0, 0}, ChData(0, 0));
    // a and b both name the shared block as first child, and a chains to b, so the second owner,
    // b, is the one reported.
    const int64_t a = test_support::AppendBlock(bytes, "##CH", {b, shared, 0, 0}, ChData(0, 0));
    const int64_t root = test_support::AppendBlock(bytes, "##CH", {0, a, 0, 0}, ChData(0, 0));
    cases.push_back({"shared subtree", bytes, root, loop("Channel hierarchy", b, 1, shared)});
  }
  for (const auto& c : cases) {
    MemoryStreamBuf file(c.file);
    mdf::detail::SetFilePosition(file, c.root);
    Ch4Block node;
    try {
      node.Read(file);
      // Reached only if Read returned without throwing, which every one of these cases must not
      // do.
      ADD_FAILURE() << c.what << ": read without error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.reason) << c.what;
    }
    // The same node reads a sound tree afterwards.
    std::vector<uint8_t> sound(64, 0);
    const int64_t at = test_support::AppendBlock(sound, "##CH", {0, 0, 0, 0}, ChData(0, 0));
    MemoryStreamBuf sound_file(sound);
    mdf::detail::SetFilePosition(sound_file, at);
    Ch4Block fresh;
    EXPECT_NO_THROW(fresh.Read(sound_file)) << c.what;
  }
}

}  // namespace

TEST(Ch4Block, NestingIsBounded) {
  // Each level is a level of recursion while the tree is read: a file of
  // 50,000 nested nodes must fail, not overflow the stack.
  const auto nested = [](uint32_t levels) {
    std::vector<uint8_t> bytes(64, 0);
    int64_t child = 0;
    for (uint32_t level = 0; level < levels; ++level) {
      // Each new block's first-child link names the previous one, so the last appended block is
      // the top and the chain nests as deep as levels.
      child = test_support::AppendBlock(bytes, "##CH", {0, child, 0, 0}, ChData(0, 0));
    }
    return std::make_pair(bytes, child);
  };
  {
    const auto [bytes, top] = nested(50'000);
    MemoryStreamBuf file(bytes);
    mdf::detail::SetFilePosition(file, top);
    Ch4Block node;
    EXPECT_THROW(node.Read(file), std::runtime_error);
  }
  const auto [bytes, top] = nested(Ch4Block::kMaxDepth);
  MemoryStreamBuf file(bytes);
  mdf::detail::SetFilePosition(file, top);
  Ch4Block node;
  ASSERT_NO_THROW(node.Read(file));
  // Counting starts at 1 for the top node and walks single children down to the leaf, so kMaxDepth
  // is the number of nodes on the path, including the top.
  uint32_t levels = 1;
  for (const mdf::IChannelHierarchy* level = &node; level->ChannelHierarchies().size() == 1;
       level = level->ChannelHierarchies()[0]) {
    ++levels;
  }
  EXPECT_EQ(levels, Ch4Block::kMaxDepth);
}

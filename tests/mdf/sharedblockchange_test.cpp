// A change made through the public interfaces to a block that owners share (a
// conversion, its inverse, texts and parameters, a unit, a comment, a source)
// stays with the owner it was made through, in both versions: every other
// owner, its values, and the next read of the file's tree still give the
// file's content.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdfreader.h"
#include "memorystreambuf.h"
#include "ownerviews.h"
#include "sharedblockfile.h"
#include "sharedblockfile3.h"

namespace {

using mdf::IChannel;
using mdf::IChannelConversion;
using mdf::IChannelGroup;
using test_support::SharedConversionKind;

using View = test_support::OwnerView;

/// A file read through the reader, with the views of its one group's owners.
struct ReadFile {
  // Each ReadFile reads from its own stream buffer made from the bytes, so the reference reader
  // and the edited one are separate objects.
  explicit ReadFile(const std::vector<uint8_t>& bytes)
      : reader(std::make_shared<test_support::MemoryStreamBuf>(bytes)) {}

  IChannelGroup& Group() const {
    // The first data group's first channel group; at throws std::out_of_range if the file has
    // none.
    return *reader.Header()->DataGroups().at(0)->ChannelGroups().at(0);
  }
  std::vector<View> Views() const { return test_support::GroupViews(Group()); }
  /// The engineering values of every channel, as texts: [channel][sample].
  std::vector<View> Values() {
    // Not const, as it hands the reader itself to EngineeringValues.
    return test_support::EngineeringValues(reader, *reader.Header()->DataGroups().at(0));
  }

  mdf::MdfReader reader;
};

// One edit with its check and the file it runs on; FileOf turns version, kind and alone into the
// file's bytes.
struct EditCase {
  const char* name;
  // 3 or 4; FileOf builds an MDF 3 file for 3 and an MDF 4 file otherwise.
  int version;
  /// The edit, through the group or its first channel.
  std::function<void(IChannelGroup&, IChannel*)> edit;
  /// What the edited owner answers afterwards.
  std::function<void(const IChannelGroup&, const IChannel&)> check;
  /// Made on the group before its channels are read (MDF 4: the channels read
  /// their blocks from the file's tree after the edit).
  bool before_channels = false;
  // Used only when building an MDF 4 file.
  SharedConversionKind kind = SharedConversionKind::Linear;
  /// Every channel links blocks of its own, which the file's tree keeps too.
  bool alone = false;
};

std::vector<uint8_t> FileOf(const EditCase& c) {
  // MDF 3 files come from SharedBlockFile3, which gets !alone where the MDF 4 shape gets shared.
  if (c.version == 3) {
    return test_support::SharedBlockFile3(3, !c.alone, false).bytes;
  }
  // MDF 4 file: three channels, four entries, the case's conversion kind with an inverse, a group
  // source, and sharing unless alone.
  test_support::SharedBlockFileShape shape;
  shape.nof_channels = 3;
  shape.nof_entries = 4;
  shape.conversion = c.kind;
  shape.inverse = true;
  shape.group_source = true;
  shape.shared = !c.alone;
  return test_support::SharedBlockFile(shape);
}

TEST(SharedBlockChange, EveryPathLeavesTheOtherOwnersAndTheFileAsTheyAre) {
  // In each case the trailing unnamed fields fill before_channels, kind and alone in declaration
  // order.
  const std::vector<EditCase> cases = {
      {"factor", 4,
       [](IChannelGroup&, IChannel* c) { c->CreateChannelConversion()->Parameter(1, 7.0); },
       [](const IChannelGroup&, const IChannel& c) {
         // Parameter 1 must read 7 through this reader, while the other channels are checked below
         // to keep the file's value.
         EXPECT_EQ(c.ChannelConversion()->Parameter(1), 7.0);
       }},
      {"inverse factor", 4,
       [](IChannelGroup&, IChannel* c) {
         c->CreateChannelConversion()->Inverse()->Parameter(1, 99.0);
       },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Inverse()->Parameter(1), 99.0);
       }},
      {"inverse unit and comment", 4,
       [](IChannelGroup&, IChannel* c) {
         IChannelConversion* inverse = c->CreateChannelConversion()->Inverse();
         inverse->Unit("changed");
         inverse->Description("changed");
       },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Inverse()->Unit(), "changed");
       }},
      {"conversion text", 4,
       [](IChannelGroup&, IChannel* c) { c->CreateChannelConversion()->Reference(2, "Changed"); },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Reference(2), "Changed");
       },
       false, SharedConversionKind::ValueToText},
      {"conversion formula", 4,
       [](IChannelGroup&, IChannel* c) { c->CreateChannelConversion()->Formula("X * 2"); },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Formula(), "X * 2");
       },
       false, SharedConversionKind::ValueToText},
      {"conversion unit, name and type", 4,
       [](IChannelGroup&, IChannel* c) {
         IChannelConversion* conversion = c->CreateChannelConversion();
         conversion->Unit("changed");
         conversion->Name("changed");
         conversion->Type(static_cast<uint8_t>(mdf::ConversionType::NoConversion));
       },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Unit(), "changed");
       }},
      {"conversion comment", 4,
       [](IChannelGroup&, IChannel* c) {
         // A conversion's comment is changed through its metadata TX property and checked as its
         // Description.
         c->CreateChannelConversion()->MetaData()->StringProperty("TX", "changed");
       },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Description(), "changed");
       }},
      {"channel unit and comment", 4,
       [](IChannelGroup&, IChannel* c) {
         c->Unit("changed");
         c->Description("changed");
       },
       [](const IChannelGroup&, const IChannel& c) { EXPECT_EQ(c.Unit(), "changed"); }},
      {"channel source", 4,
       [](IChannelGroup&, IChannel* c) {
         mdf::ISourceInformation* source = c->CreateSourceInformation();
         source->Name("changed");
         source->Path("changed");
         source->Description("changed");
         source->Type(mdf::SourceType::Tool);
       },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.SourceInformation()->Name(), "changed");
         EXPECT_EQ(c.SourceInformation()->Path(), "changed");
       }},
      {"channel source comment", 4,
       [](IChannelGroup&, IChannel* c) {
         // The same TX property path, here on the channel's source.
         c->CreateSourceInformation()->CreateMetaData()->StringProperty("TX", "changed");
       },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.SourceInformation()->Description(), "changed");
       }},
      {"group source", 4,
       [](IChannelGroup& g, IChannel*) { g.CreateSourceInformation()->Name("changed"); },
       [](const IChannelGroup& g, const IChannel&) {
         EXPECT_EQ(g.SourceInformation()->Name(), "changed");
       }},
      {"group source before its channels are read", 4,
       [](IChannelGroup& g, IChannel*) {
         // With before_channels set, this edit runs after ReadMeasurementInfo and before the
         // channels are read, so it gets no channel.
         mdf::ISourceInformation* source = g.CreateSourceInformation();
         source->Name("changed");
         source->CreateMetaData()->StringProperty("TX", "changed");
       },
       [](const IChannelGroup& g, const IChannel&) {
         EXPECT_EQ(g.SourceInformation()->Name(), "changed");
       },
       true},
      {"factor", 3,
       [](IChannelGroup&, IChannel* c) { c->CreateChannelConversion()->Parameter(1, 99.0); },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Parameter(1), 99.0);
       }},
      {"factor of a conversion the channel holds alone", 3,
       [](IChannelGroup&, IChannel* c) { c->CreateChannelConversion()->Parameter(1, 99.0); },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Parameter(1), 99.0);
       },
       false, SharedConversionKind::Linear, true},
      {"unit of a conversion the channel holds alone", 3,
       [](IChannelGroup&, IChannel* c) { c->Unit("changed"); },
       [](const IChannelGroup&, const IChannel& c) { EXPECT_EQ(c.Unit(), "changed"); }, false,
       SharedConversionKind::Linear, true},
      {"unit through the channel", 3, [](IChannelGroup&, IChannel* c) { c->Unit("changed"); },
       [](const IChannelGroup&, const IChannel& c) { EXPECT_EQ(c.Unit(), "changed"); }},
      {"conversion unit and type", 3,
       [](IChannelGroup&, IChannel* c) {
         IChannelConversion* conversion = c->CreateChannelConversion();
         conversion->Unit("changed");
         conversion->Type(static_cast<uint8_t>(mdf::ConversionType::Linear));
       },
       [](const IChannelGroup&, const IChannel& c) {
         EXPECT_EQ(c.ChannelConversion()->Unit(), "changed");
       }},
      {"long name and comment", 3,
       [](IChannelGroup&, IChannel* c) {
         // A 50-character name in an MDF 3 file.
         c->Name(std::string(50, 'N'));
         c->Description("changed");
       },
       [](const IChannelGroup&, const IChannel& c) { EXPECT_EQ(c.Name(), std::string(50, 'N')); }},
  };
  for (const auto& c : cases) {
    // Names the version and case in every failure of this iteration.
    SCOPED_TRACE(std::string("MDF ") + std::to_string(c.version) + ": " + c.name);
    const std::vector<uint8_t> bytes = FileOf(c);
    // The file's content: what a reader that changed nothing answers.
    ReadFile reference(bytes);
    ASSERT_TRUE(reference.reader.ReadEverythingButData());
    // Owner views and engineering values of the unedited file, compared with those of the edited
    // reader below.
    const std::vector<View> content = reference.Views();
    const std::vector<View> values = reference.Values();

    ReadFile file(bytes);
    if (c.before_channels) {
      // Only the measurement info is read before the edit. ReadEverythingButData then reads the
      // channels, and the group is fetched again for the check.
      ASSERT_TRUE(file.reader.ReadMeasurementInfo());
      IChannelGroup& group = file.Group();
      c.edit(group, nullptr);
      ASSERT_TRUE(file.reader.ReadEverythingButData());
      c.check(file.Group(), *file.Group().Channels().at(0));
    } else {
      // The whole tree is read first, and the edit goes through the first channel, whose own
      // answers the check then tests.
      ASSERT_TRUE(file.reader.ReadEverythingButData());
      IChannel& first = *file.Group().Channels().at(0);
      c.edit(file.Group(), &first);
      c.check(file.Group(), first);
    }
    // Group edits are found by before_channels or by this exact case name, so renaming the group
    // source case changes which owners get compared.
    const bool group_edit = c.before_channels || std::string(c.name) == "group source";

    // Views are laid out as channels, with the group's source last. The edited first channel is
    // skipped unless first_too or on a group edit, and the group's source is compared only when
    // the group was not edited. With four views, a channel edit compares 1, 2 and 3, and a group
    // edit compares 0, 1 and 2.
    const auto expect_others = [&](const std::vector<View>& now, bool first_too) {
      ASSERT_EQ(now.size(), content.size());
      for (size_t owner = first_too || group_edit ? 0 : 1; owner + 1 < now.size(); ++owner) {
        EXPECT_EQ(now[owner], content[owner]) << "channel " << owner;
      }
      if (!group_edit) {
        EXPECT_EQ(now.back(), content.back()) << "the group's source";
      }
    };
    expect_others(file.Views(), false);
    const std::vector<View> now_values = file.Values();
    ASSERT_EQ(now_values.size(), values.size());
    // Values of every channel but the first, whose values the edit may change.
    for (size_t owner = 1; owner < values.size(); ++owner) {
      EXPECT_EQ(now_values[owner], values[owner]) << "values of channel " << owner;
    }

    // The tree read again: an MDF 3 file builds every owner anew from the
    // blocks its first read kept, which must still be the file's.
    ASSERT_TRUE(file.reader.ReadEverythingButData());
    // For MDF 4 the edited first channel is still left out; MDF 3 compares it too.
    expect_others(file.Views(), c.version == 3);
  }
}

}  // namespace

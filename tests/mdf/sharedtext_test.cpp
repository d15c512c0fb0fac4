// A reference that a text getter gives out stays valid across the setter of the
// same object, as it does for a std::string member assigned in place: for a
// text the object made itself and for one it shares with the file's other
// readers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "at4block.h"
#include "ch4block.h"
#include "cn3block.h"
#include "ev4block.h"
#include "md4block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdfreader.h"
#include "mdf/sharedtext.h"
#include "memorystreambuf.h"
#include "sharedblockfile.h"
#include "sharedblockfile3.h"
#include "si4block.h"

namespace {

using mdf::SharedText;

// A reference taken from Text() must follow every assignment. This holds whether the assigned
// value is a std::string or another SharedText, and whether the new text is longer or shorter than
// the old one.
TEST(SharedText, AnOwnTextIsAssignedInPlace) {
  SharedText text("first");
  const std::string& held = text.Text();
  text = std::string(100, 'x');  // longer: the characters move, the string does not
  EXPECT_EQ(held, std::string(100, 'x'));
  // Assigning a SharedText that owns its text still writes into the same string that held refers
  // to.
  text = SharedText("third");
  EXPECT_EQ(held, "third");
}

TEST(SharedText, ASharedTextGivenUpStaysReadable) {
  auto stored = std::make_shared<const std::string>("stored");
  SharedText text(stored);
  SharedText other(stored);
  // Both objects were built from the same pointer, so they report shared storage.
  EXPECT_TRUE(text.SharesStorageWith(other));
  const std::string& held = text.Text();
  // After the local pointer is reset and both objects take texts of their own, no visible owner of
  // "stored" is left, yet held must still read it.
  stored.reset();
  other = "own";
  text = "changed";
  EXPECT_EQ(held, "stored");  // the text it referred to, not freed
  EXPECT_EQ(text.Text(), "changed");
  EXPECT_FALSE(text.SharesStorageWith(other));
  // Once text owns its string, the in-place rule of the first test applies again.
  const std::string& own = text.Text();
  text = "again";
  EXPECT_EQ(own, "again");
}

// Pairs a label with getter and setter lambdas so that one loop can check every block's text the
// same way.
struct TextAccess {
  const char* name;
  std::function<const std::string&()> get;
  std::function<void(const std::string&)> set;
};

// The blocks are built in memory and not read from a file, so each text belongs to its own object.
TEST(SharedText, GettersOfBlocksMadeInMemory) {
  mdf::detail::Si4Block source;
  mdf::detail::At4Block attachment;
  mdf::detail::Ev4Block event;
  mdf::detail::Ch4Block hierarchy;
  mdf::detail::Md4Block metadata;
  mdf::detail::Cn3Block channel;
  // The lambdas capture the blocks by reference, so the list must not outlive them. The MDF 3
  // entry sets Name but reads LongName, and the test requires the reference from LongName to
  // follow that setter.
  const std::vector<TextAccess> accesses = {
      {"source name", [&]() -> const std::string& { return source.Name(); },
       [&](const std::string& text) { source.Name(text); }},
      {"source path", [&]() -> const std::string& { return source.Path(); },
       [&](const std::string& text) { source.Path(text); }},
      {"attachment file name", [&]() -> const std::string& { return attachment.FileName(); },
       [&](const std::string& text) { attachment.FileName(text); }},
      {"attachment file type", [&]() -> const std::string& { return attachment.FileType(); },
       [&](const std::string& text) { attachment.FileType(text); }},
      {"event name", [&]() -> const std::string& { return event.Name(); },
       [&](const std::string& text) { event.Name(text); }},
      {"event group name", [&]() -> const std::string& { return event.GroupName(); },
       [&](const std::string& text) { event.GroupName(text); }},
      {"hierarchy name", [&]() -> const std::string& { return hierarchy.Name(); },
       [&](const std::string& text) { hierarchy.Name(text); }},
      {"metadata", [&]() -> const std::string& { return metadata.XmlText(); },
       [&](const std::string& text) { metadata.XmlText(text); }},
      {"MDF 3 long name", [&]() -> const std::string& { return channel.LongName(); },
       [&](const std::string& text) { channel.Name(text); }},
  };
  // The second value is twice as long as the first, so each setter has to grow the string that
  // held refers to.
  const std::string first(40, 'a');
  const std::string second(80, 'b');
  for (const auto& access : accesses) {
    SCOPED_TRACE(access.name);
    access.set(first);
    const std::string& held = access.get();
    access.set(second);
    EXPECT_EQ(held, second);
  }
}

// Texts read from a file are shared by every reader of their block: a setter
// gives the object a text of its own, and the reference still reads the one
// it referred to.
TEST(SharedText, GettersOfTextsReadFromAFile) {
  test_support::SharedBlockFileShape shape;
  shape.nof_channels = 2;
  mdf::MdfReader reader(
      std::make_shared<test_support::MemoryStreamBuf>(test_support::SharedBlockFile(shape)));
  // The header tree is only navigated after a successful read, and at(0) throws std::out_of_range
  // if a level is empty.
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IChannel& channel =
      *reader.Header()->DataGroups().at(0)->ChannelGroups().at(0)->Channels().at(0);
  mdf::ISourceInformation* source = channel.CreateSourceInformation();
  const std::string& name = source->Name();
  source->Name("changed");
  // The reference still reads the file's "ECU" while the getter returns the new text.
  EXPECT_EQ(name, "ECU");
  EXPECT_EQ(source->Name(), "changed");
  mdf::IMetaData* comment = channel.MetaData();
  ASSERT_NE(comment, nullptr);
  const std::string& xml = comment->XmlText();
  // The text is copied first because xml is the reference under test and cannot serve as its own
  // expected value.
  const std::string before = xml;
  comment->XmlText("<CNcomment><TX>changed</TX></CNcomment>");
  EXPECT_EQ(xml, before);
  // The channel's description comes from the TX element of its comment, so it follows the new XML.
  EXPECT_EQ(channel.Description(), "changed");

  mdf::MdfReader reader3(std::make_shared<test_support::MemoryStreamBuf>(
      test_support::SharedBlockFile3(2, true, false).bytes));
  ASSERT_TRUE(reader3.ReadEverythingButData());
  // dynamic_cast to a reference throws std::bad_cast if the first channel is not a Cn3Block.
  auto& channel3 = dynamic_cast<mdf::detail::Cn3Block&>(
      *reader3.Header()->DataGroups().at(0)->ChannelGroups().at(0)->Channels().at(0));
  const std::string& long_name = channel3.LongName();
  channel3.Name(std::string(45, 'M'));
  // The long name read from the file, 40 'L' characters, stays readable through the reference
  // after Name is set to 45 'M' characters.
  EXPECT_EQ(long_name, std::string(40, 'L'));
  EXPECT_EQ(channel3.Name(), std::string(45, 'M'));
}

}  // namespace

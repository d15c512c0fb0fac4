// Writer factory: the types it makes, what it refuses, and the values every
// new writer starts with.

#include "mdf/mdffactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mdf/mdffile.h"
#include "mdf/mdfwriter.h"

namespace {

using mdf::MdfFactory;
using mdf::MdfFileType;
using mdf::MdfWriterType;

// CreateMdfFile returns a managed pointer; NewMdfFile returns a raw one that the caller owns,
// hence the unique_ptr.
TEST(MdfFactoryTest, MakesMdf4FilesAndWritersAndRefusesOtherTypes) {
  auto file = MdfFactory::CreateMdfFile(MdfFileType::Mdf4);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsMdf4());
  std::unique_ptr<mdf::MdfFile> owned(MdfFactory::NewMdfFile(MdfFileType::Mdf4));
  ASSERT_NE(owned, nullptr);
  EXPECT_NE(owned->Header(), nullptr);
  // 2 is not an MdfFileType value, so the factory gives no file.
  EXPECT_EQ(MdfFactory::CreateMdfFile(static_cast<MdfFileType>(2)), nullptr);
  // An MDF3 file can be made and reports itself as not MDF4.
  const auto mdf3 = MdfFactory::CreateMdfFile(MdfFileType::Mdf3);
  ASSERT_NE(mdf3, nullptr);
  EXPECT_FALSE(mdf3->IsMdf4());
  EXPECT_NE(MdfFactory::CreateMdfWriter(MdfWriterType::Mdf3), nullptr);

  // Each type must work with both forms: the managed Create and the raw New, whose result the
  // unique_ptr frees.
  for (const MdfWriterType type :
       {MdfWriterType::Mdf4, MdfWriterType::MdfBusLogger, MdfWriterType::MdfConverter}) {
    EXPECT_NE(MdfFactory::CreateMdfWriter(type), nullptr);
    std::unique_ptr<mdf::MdfWriter> writer(MdfFactory::NewMdfWriter(type));
    EXPECT_NE(writer, nullptr);
  }
  // 4, -1 and 100 lie outside the writer types, and both forms refuse them with a null result.
  for (const int type : {4, -1, 100}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(MdfFactory::CreateMdfWriter(static_cast<MdfWriterType>(type)), nullptr);
    EXPECT_EQ(MdfFactory::NewMdfWriter(static_cast<MdfWriterType>(type)), nullptr);
  }
}

// Every supported writer type must start in the Create state with no file, no queue and the values
// below.
TEST(MdfFactoryTest, NewWriterStartsWithTheDefaults) {
  for (const MdfWriterType type :
       {MdfWriterType::Mdf4, MdfWriterType::MdfBusLogger, MdfWriterType::MdfConverter}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto writer = MdfFactory::CreateMdfWriter(type);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->State(), mdf::WriteState::Create);
    EXPECT_EQ(writer->PreTrigTime(), 0.0);
    EXPECT_EQ(writer->StartTime(), 0U);
    EXPECT_EQ(writer->StopTime(), 0U);
    EXPECT_EQ(writer->QueuedBytes(), 0U);
    EXPECT_EQ(writer->NofQueuedSamples(), 0U);
    EXPECT_FALSE(writer->Compression());
    // The default bus type is 5, which has no text name, as BusTypeTexts shows.
    EXPECT_EQ(static_cast<uint32_t>(writer->BusType()), 5U);
    EXPECT_TRUE(writer->BusTypeAsString().empty());
    EXPECT_EQ(writer->StorageType(), mdf::MdfStorageType::SignalData);
    EXPECT_EQ(writer->MaxDataLength(), 8U);
    EXPECT_EQ(writer->File(), nullptr);
    EXPECT_TRUE(writer->FileName().empty());
    EXPECT_FALSE(writer->IsOpen());
  }
}

TEST(MdfFactoryTest, BusTypeTexts) {
  struct Case {
    uint32_t type;
    const char* text;
  };
  // Values 0 to 4 have names; 5 and any larger value, such as 0xFFFFFFFF, give an empty text.
  const Case cases[] = {{0, "CAN"},      {1, "LIN"}, {2, "FlexRay"},  {3, "MOST"},
                        {4, "Ethernet"}, {5, ""},    {0xFFFFFFFF, ""}};
  auto writer = MdfFactory::CreateMdfWriter(MdfWriterType::Mdf4);
  for (const Case& test : cases) {
    writer->BusType(static_cast<mdf::MdfBusType>(test.type));
    EXPECT_EQ(writer->BusTypeAsString(), test.text) << test.type;
  }
}

TEST(MdfFactoryTest, SecondLogFunctionIsInstalled) {
  std::string seen;
  // Set through the factory, the function receives the line because the logging object in the
  // braces delivers it when destroyed, before the function is cleared.
  MdfFactory::SetLogFunction2(
      [&seen](mdf::MdfLogSeverity, const std::string&, const std::string& text) { seen = text; });
  { MDF_ERROR() << "hello"; }
  MdfFactory::SetLogFunction2({});
  EXPECT_EQ(seen, "hello");
}

}  // namespace

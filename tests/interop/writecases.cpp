// Files written by the library's writers for another reader to read: each case writes one file
// through the writer API (the MDF 3 text tables and byte order through the MDF 3 blocks, which
// the interface does not reach) and records what it saved (expected.h).

#include "writecases.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cc3block.h"
#include "expected.h"
#include "hd3block.h"
#include "idblock.h"
#include "mdf/canmessage.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdffile.h"
#include "mdf/mdfwriter.h"
#include "mdf3file.h"
#include "numberedname.h"

namespace interop {
namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::ConversionType;
using mdf::IChannel;
using mdf::IChannelConversion;
using mdf::IChannelGroup;
using mdf::IDataGroup;
using mdf::MdfWriter;
using mdf::MdfWriterType;

// The start of every measurement in nanoseconds, the unit of kTick. Sample times are kStart plus
// whole ticks, and the expected master times count from it, so only differences from it reach the
// expected files.
constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kTick = 10'000'000;  // 10 ms
// The largest uint64_t, passed to every StopMeasurement call in this file.
constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();

/// The master time the writers store for a sample at start + ticks × 10 ms: the division of the
/// nanoseconds, which gives the double nearest to ticks / 100.
double TickSeconds(uint64_t ticks) {
  // The product is taken in integer nanoseconds before the one division, so a tick count gives the
  // same double as the sample time it came from. Example: 3 ticks make 30'000'000 ns, then 0.03 s.
  // The product stays far inside 64 bits for the at most 42'857 ticks used here.
  return static_cast<double>(ticks * kTick) / 1e9;
}

/// A channel of a given width. MDF 3 sizes channels in bytes, MDF 4 in bits: both are set.
IChannel* AddChannel(IChannelGroup& group, const std::string& name, ChannelDataType type,
                     uint32_t bytes, ChannelType kind = ChannelType::Fixed) {
  // The channel is made inside the group and returned for the caller to add a unit, flags, a
  // conversion or values.
  IChannel* channel = group.CreateChannel();
  channel->Name(name);
  channel->Type(static_cast<uint8_t>(kind));
  channel->DataType(static_cast<uint8_t>(type));
  channel->DataBytes(bytes);
  // A 2-byte channel gets 16 bits, so whichever format the writer produces finds its size.
  channel->BitCount(8 * bytes);
  return channel;
}

IChannel* AddMaster(IChannelGroup& group, const std::string& name = "Time") {
  // Every master here except the integer one in Masters is an 8-byte little-endian float. Callers
  // that want a unit set it on the returned channel.
  IChannel* time = AddChannel(group, name, ChannelDataType::FloatLe, 8, ChannelType::Master);
  time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
  return time;
}

IChannelConversion* AddConversion(MdfWriter& writer, IChannel& channel, ConversionType type) {
  // The conversion is made through the writer for this channel, and only its type is set here.
  // Callers fill in the parameters or texts afterwards.
  IChannelConversion* conversion = writer.CreateChannelConversion(&channel);
  conversion->Type(static_cast<uint8_t>(type));
  return conversion;
}

void Linear(IChannelConversion& conversion, double offset, double factor) {
  // Parameter 0 is the offset and 1 the factor, matching the expected values offset + factor ×
  // raw. Example: torque -1000 with offset 1 and factor 0.5 gives -499.
  conversion.Parameter(uint16_t{0}, offset);
  conversion.Parameter(uint16_t{1}, factor);
}

/// A value-to-text table in either format's way: MDF 4 keeps values as parameters and texts as
/// references (the last one the default), MDF 3 keeps pairs.
void ValueTexts(IChannelConversion& conversion,
                const std::vector<std::pair<double, std::string>>& table,
                const std::string& default_text) {
  // The cast succeeds only when the writer made an MDF 3 conversion block. That branch returns
  // before default_text is used, so MDF 3 tables get no default.
  if (auto* cc3 = dynamic_cast<mdf::detail::Cc3Block*>(&conversion)) {
    for (const auto& [value, text] : table) {
      cc3->AddTextConversion(value, text);
    }
    return;
  }
  // Entry k gets parameter k and reference k. After the loop, index equals the table's size, so
  // the default text takes the reference after the last pair. For kGears, that puts "Reverse" at
  // reference 3.
  uint16_t index = 0;
  for (const auto& [value, text] : table) {
    conversion.Parameter(index, value);
    conversion.Reference(index, text);
    ++index;
  }
  conversion.Reference(index, default_text);
}

// Shared by the conversion and by GearText, so the written table and the expected texts cannot
// drift apart.
const std::vector<std::pair<double, std::string>> kGears = {
    {0, "Neutral"}, {1, "First"}, {2, "Second"}};

// Gives the text a reader should show for a gear value. Values outside the table fall to the
// default, "Reverse", in MDF 4. MDF 3 gets an empty string, though its gears stay inside the
// table.
std::string GearText(uint64_t gear, bool mdf4) {
  for (const auto& [value, text] : kGears) {
    if (static_cast<double>(gear) == value) {
      return text;
    }
  }
  return mdf4 ? "Reverse" : std::string();
}

std::unique_ptr<MdfWriter> NewWriter(MdfWriterType type, const std::string& path) {
  // Deletes any file already at path, so each case writes its file from nothing. ChangeFile opens
  // an existing file with the same Init.
  std::filesystem::remove(path);
  auto writer = mdf::MdfFactory::CreateMdfWriter(type);
  // A null writer, or one whose Init fails, becomes nullptr. Every caller turns that into a failed
  // case.
  if (!writer || !writer->Init(path)) {
    return nullptr;
  }
  return writer;
}

/// Two channel groups in one data group (so records carry ids): "Engine" with a channel of most
/// data types, a value-to-text and a linear conversion, invalid samples and a text of variable
/// length (MDF 4), and a sparser "Status".
bool WriteMeasurement(MdfWriter& writer, bool mdf4, Expected& expected) {
  constexpr uint64_t kSamples = 300;
  writer.Header()->Author("interop");
  // Both channel groups are made in this single data group before any channel is added.
  IDataGroup* data_group = writer.CreateDataGroup();
  IChannelGroup* engine = MdfWriter::CreateChannelGroup(data_group);
  engine->Name("Engine");
  engine->Description("Engine");
  IChannelGroup* status = MdfWriter::CreateChannelGroup(data_group);
  status->Name("Status");
  status->Description("Status");

  IChannel* time = AddMaster(*engine);
  time->Unit("s");
  IChannel* gear = AddChannel(*engine, "Gear", ChannelDataType::UnsignedIntegerLe, 1);
  ValueTexts(*AddConversion(writer, *gear, ConversionType::ValueToText), kGears, "Reverse");
  IChannel* torque = AddChannel(*engine, "Torque", ChannelDataType::SignedIntegerLe, 2);
  IChannelConversion* torque_conversion = AddConversion(writer, *torque, ConversionType::Linear);
  Linear(*torque_conversion, 1.0, 0.5);
  torque->Unit("Nm");
  IChannel* counter = AddChannel(*engine, "Counter", ChannelDataType::UnsignedIntegerBe, 4);
  IChannel* ratio = AddChannel(*engine, "Ratio", ChannelDataType::FloatLe, 4);
  IChannel* level = AddChannel(*engine, "Level", ChannelDataType::FloatBe, 8);
  level->Unit("mm");
  // Only MDF 4 marks Level as able to carry invalid samples. MDF 3 levels are all passed as valid
  // further down.
  if (mdf4) {
    level->Flags(level->Flags() | static_cast<uint32_t>(mdf::ChannelFlag::InvalidBitValid));
  }
  IChannel* label = AddChannel(*engine, "Label", ChannelDataType::StringAscii, 8);
  IChannel* raw = AddChannel(*engine, "Raw", ChannelDataType::ByteArray, 4);
  IChannel* name = nullptr;
  // The variable-length text channel exists only for MDF 4. Its null pointer is what skips its
  // values and expected channel for MDF 3.
  if (mdf4) {
    name = AddChannel(*engine, "Name", ChannelDataType::StringUtf8, 8, ChannelType::Vlsd);
  }
  IChannel* status_time = AddMaster(*status);
  status_time->Unit("s");
  IChannel* flag = AddChannel(*status, "Flag", ChannelDataType::UnsignedIntegerLe, 2);

  // All channels must be defined before InitMeasurement, and the measurement is started only after
  // it succeeds.
  if (!writer.InitMeasurement()) {
    return false;
  }
  writer.StartMeasurement(kStart);
  // Expected groups and channels keep the order of their first lookup. A unit counts only when
  // Channel creates the entry, so channels with units that are first met in the loop (Level) pass
  // their unit there.
  ExpectedGroup& engine_expected = expected.Group("Engine");
  ExpectedGroup& status_expected = expected.Group("Status");
  engine_expected.Channel("Time", "s");
  engine_expected.Channel("Gear");
  engine_expected.Channel("Torque", "Nm");
  status_expected.Channel("Time", "s");
  for (uint64_t i = 0; i < kSamples; ++i) {
    // MDF 3 text tables have no default text: its gears all have a text.
    const uint64_t gear_value = i % (mdf4 ? 4 : 3);
    gear->SetChannelValue(static_cast<uint8_t>(gear_value));
    // i × 37 mod 2001 spans 0 to 2000, so the torque runs from -1000 to 1000 and fits int16_t.
    // Example: i = 30 gives 1110 - 1000 = 110, which converts to 1 + 55 = 56.
    const auto torque_value = static_cast<int64_t>(i * 37 % 2001) - 1000;
    torque->SetChannelValue(static_cast<int16_t>(torque_value));
    // The counter reaches 0xA0B0C0D0 + 299, which still fits the 4-byte big-endian channel.
    const uint64_t counter_value = 0xA0B0C0D0ULL + i;
    counter->SetChannelValue(static_cast<uint32_t>(counter_value));
    // Multiples of 0.125 are exact in a float, and the expected value is that float widened to
    // double. Example: i = 0 gives -3.0.
    const float ratio_value = 0.125F * static_cast<float>(i) - 3.0F;
    ratio->SetChannelValue(ratio_value);
    const double level_value = 1e6 * static_cast<double>(i) + 0.25;
    // In MDF 4, samples 4, 9, 14 and so on are saved as invalid. Add records each one's index
    // before appending its value.
    const bool level_valid = !mdf4 || i % 5 != 4;
    level->SetChannelValue(level_value, level_valid);
    const std::string label_value = test_support::NumberedName("L", i);
    label->SetChannelValue(label_value);
    const std::vector<uint8_t> raw_value = {
        static_cast<uint8_t>(i), 0xA5, static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3)};
    raw->SetChannelValue(raw_value);
    // The name grows by i % 9 x's. Example: i = 10 gives "name x10", so the stored lengths vary.
    const std::string name_value = "name " + std::string(i % 9, 'x') + std::to_string(i);
    if (name != nullptr) {
      name->SetChannelValue(name_value);
    }
    // One record of the Engine group takes every value set above, at start plus i ticks.
    writer.SaveSample(*engine, kStart + i * kTick);

    engine_expected.times.push_back(TickSeconds(i));
    engine_expected.Channel("Time").Add(TickSeconds(i));
    // The raw gear value and its table text, so a reader is checked on both the stored number and
    // the conversion.
    engine_expected.Channel("Gear").AddConverted(gear_value, GearText(gear_value, mdf4));
    engine_expected.Channel("Torque").AddConverted(torque_value,
                                                   1.0 + 0.5 * static_cast<double>(torque_value));
    engine_expected.Channel("Counter").Add(counter_value);
    // Widened from the float actually stored, not recomputed in double.
    engine_expected.Channel("Ratio").Add(static_cast<double>(ratio_value));
    engine_expected.Channel("Level", "mm").Add(level_value, level_valid);
    engine_expected.Channel("Label").Add(label_value);
    engine_expected.Channel("Raw").Add(raw_value);
    if (name != nullptr) {
      engine_expected.Channel("Name").Add(name_value);
    }
    // Status gets a record on every third sample, half a tick (5 ms) after the Engine record.
    // Example: i = 3 is saved at 0.035 s.
    if (i % 3 == 0) {
      flag->SetChannelValue(static_cast<uint16_t>(i * 100));
      writer.SaveSample(*status, kStart + i * kTick + kTick / 2);
      // Computed in integer nanoseconds and then divided, the same way TickSeconds does it.
      const double status_seconds = static_cast<double>(i * kTick + kTick / 2) / 1e9;
      status_expected.times.push_back(status_seconds);
      status_expected.Channel("Time").Add(status_seconds);
      // i × 100 reaches at most 29'700, which fits the 2-byte Flag channel.
      status_expected.Channel("Flag").Add(i * 100);
    }
  }
  writer.StopMeasurement(kNoStop);
  return writer.FinalizeMeasurement();
}

bool Measurement(MdfWriterType type, bool compression, const std::string& path,
                 Expected& expected) {
  auto writer = NewWriter(type, path);
  if (!writer) {
    return false;
  }
  // Compression is set before anything is written. The MDF 3 cases never ask for it.
  writer->Compression(compression);
  // Only the MDF 3 writer takes the MDF 3 path; the converter is treated like MDF 4.
  return WriteMeasurement(*writer, type != MdfWriterType::Mdf3, expected);
}

/// An MDF 3 writer of a file in big-endian byte order: the header, and everything made below it
/// afterwards, follow the identification block.
std::unique_ptr<MdfWriter> BigEndianMdf3Writer(const std::string& path) {
  auto writer = NewWriter(MdfWriterType::Mdf3, path);
  if (writer) {
    // A reference dynamic_cast throws std::bad_cast rather than returning null if the file is not
    // an MDF 3 file.
    auto& file = dynamic_cast<mdf::detail::Mdf3File&>(*writer->File());
    file.Id().ByteOrder(1);
    file.Hd3().Init(file.Id());
  }
  return writer;
}

bool BigEndianMdf3(const std::string& path, Expected& expected) {
  auto writer = BigEndianMdf3Writer(path);
  // Writes the same measurement as the little-endian MDF 3 case, so the expected files differ only
  // by the case's own values.
  return writer && WriteMeasurement(*writer, false, expected);
}

/// One data group per way of giving the master channel its unit and conversion, each with 50
/// samples 10 ms apart: no unit, a unit, a linear conversion (milliseconds), a 1:1 conversion, and
/// an integer master of nanoseconds (a 64-bit signed integer through a linear conversion), whose
/// stored ticks are exact: 0.03 s / 1e-9 comes out a hair below 30000000.
bool Masters(MdfWriterType type, bool big_endian, const std::string& path, Expected& expected) {
  // Only the MDF 3 cases ask for big-endian order.
  auto writer = big_endian ? BigEndianMdf3Writer(path) : NewWriter(type, path);
  if (!writer) {
    return false;
  }
  struct Kind {
    const char* group;
    const char* unit;
    int conversion;  // 0 none, 1 linear, 2 1:1, 3 nanoseconds
  };
  const Kind kinds[] = {{"NoUnit", "", 0},
                        {"Unit", "s", 0},
                        {"Linear", "", 1},
                        {"OneToOne", "", 2},
                        {"Nanoseconds", "", 3}};
  // The offset grows by 3'600'000'000'000 ns (one hour) per data group. Example: the third group
  // starts at kStart + 2 h.
  uint64_t offset = 0;
  for (const Kind& kind : kinds) {
    IDataGroup* data_group = writer->CreateDataGroup();
    IChannelGroup* group = MdfWriter::CreateChannelGroup(data_group);
    group->Name(kind.group);
    group->Description(kind.group);
    IChannel* time = nullptr;
    // The nanosecond master stores an 8-byte signed integer and converts it with factor 1e-9.
    if (kind.conversion == 3) {
      time = AddChannel(*group, "Time", ChannelDataType::SignedIntegerLe, 8, ChannelType::Master);
      time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
      Linear(*AddConversion(*writer, *time, ConversionType::Linear), 0.0, 1e-9);
    } else {
      time = AddMaster(*group);
    }
    // The linear case scales the stored value by 0.001.
    if (kind.conversion == 1) {
      Linear(*AddConversion(*writer, *time, ConversionType::Linear), 0.0, 0.001);
    } else if (kind.conversion == 2) {
      AddConversion(*writer, *time, ConversionType::NoConversion);
    }
    // An empty unit is left unset rather than set to "".
    if (*kind.unit != '\0') {
      time->Unit(kind.unit);
    }
    IChannel* counter = AddChannel(*group, "Counter", ChannelDataType::UnsignedIntegerLe, 4);
    // Each data group gets its own full cycle: InitMeasurement, StartMeasurement, StopMeasurement,
    // FinalizeMeasurement. It runs before the next data group is created.
    if (!writer->InitMeasurement()) {
      return false;
    }
    // Every measurement starts at its own time; its master times count from it.
    const uint64_t start = kStart + offset;
    offset += 3'600'000'000'000ULL;
    writer->StartMeasurement(start);
    ExpectedGroup& expected_group = expected.Group(kind.group);
    // Time is created here so it takes the group's unit. Counter is created later without one.
    expected_group.Channel("Time", kind.unit);
    for (uint64_t i = 0; i < 50; ++i) {
      counter->SetChannelValue(static_cast<uint32_t>(i + 1));
      writer->SaveSample(*group, start + i * kTick);
      expected_group.times.push_back(TickSeconds(i));
      // Only the integer master has stored values fixed by this code: i × kTick nanoseconds, e.g.
      // 30'000'000 for i = 3. The other masters record only their seconds.
      if (kind.conversion == 3) {
        expected_group.Channel("Time").AddConverted(static_cast<int64_t>(i * kTick),
                                                    TickSeconds(i));
      } else {
        expected_group.Channel("Time").AddEngineering(TickSeconds(i));
      }
      // Counter holds 1 to 50, so each group's records can be matched sample by sample.
      expected_group.Channel("Counter").Add(i + 1);
    }
    writer->StopMeasurement(kNoStop);
    if (!writer->FinalizeMeasurement()) {
      return false;
    }
  }
  return true;
}

/// The library's CAN bus-logging layout with one storage of the payloads: classic and FD data
/// frames, remote frames and error frames on two bus channels. With many frames, FD data frames
/// take every length from 0 to 64 bytes in turn.
bool BusLogger(mdf::MdfStorageType storage, uint32_t frames, const std::string& path,
               Expected& expected) {
  auto writer = NewWriter(MdfWriterType::MdfBusLogger, path);
  if (!writer) {
    return false;
  }
  writer->BusType(mdf::MdfBusType::Can);
  writer->StorageType(storage);
  // Allows payloads up to 64 bytes, the largest a CAN FD frame carries.
  writer->MaxDataLength(64);
  // Builds the bus-logging data group with its channel groups. The loop looks them up by name in
  // the header's last data group.
  if (!writer->CreateBusLogConfiguration()) {
    return false;
  }
  IDataGroup* data_group = writer->Header()->LastDataGroup();
  if (!writer->InitMeasurement()) {
    return false;
  }
  writer->StartMeasurement(kStart);
  const char* kGroups[] = {"CAN_DataFrame", "CAN_RemoteFrame", "CAN_ErrorFrame"};
  for (const char* name : kGroups) {
    // The groups' master is named "t", with unit s, set here before the loop.
    ExpectedGroup& group = expected.Group(name, "t");
    group.Channel("t", "s");
  }
  // Only the "-many" cases, with more frames than 60, walk through every FD data length. The
  // 60-frame cases use DLC 9 to 15.
  const bool every_length = frames > 60;
  for (uint32_t k = 0; k < frames; ++k) {
    // k % 5 picks the frame type: 0, 1 and 2 give a data frame, 3 a remote frame, 4 an error
    // frame. Of 42'857 frames, 8'571 × 3 + 2 = 25'715 are data frames.
    const char* name = kGroups[k % 5 < 3 ? 0 : k % 5 - 2];
    // Comparing pointers is enough, because name is always one of kGroups' own entries.
    const bool error = name == kGroups[2];
    mdf::CanMessage message;
    // Every fourth frame gets an identifier from 0x18FEF100 up, the others from 0x100 up. The
    // expected ID and IDE are read back from the message, not from these numbers.
    message.MessageId(k % 4 == 0 ? 0x18FEF100 + k : 0x100 + k);
    message.BusChannel(static_cast<uint8_t>(1 + k % 2));
    message.Dir(k % 3 == 0);
    // Data frames with an even k are FD frames. Those with k divisible by 4 also switch bit rate.
    const bool fd = !error && name == kGroups[0] && k % 2 == 0;
    message.Edl(fd);
    message.Brs(fd && k % 4 == 0);
    // With many frames, k / 2 % 16 steps through DLC 0 to 15 once every 32 frames.
    const uint8_t fd_dlc = static_cast<uint8_t>(every_length ? k / 2 % 16 : 9 + k % 7);
    const uint8_t dlc = fd ? fd_dlc : static_cast<uint8_t>(k % 9);
    // The payload size follows the DLC: classic DLC 0 to 8 gives that many bytes, and FD DLC 9
    // gives 12 bytes, up to 64 for DLC 15.
    std::vector<uint8_t> payload(mdf::CanMessage::DlcToDataLength(dlc));
    for (size_t index = 0; index < payload.size(); ++index) {
      // Byte index of frame k is k × 13 + index, wrapping at 256.
      payload[index] = static_cast<uint8_t>(k * 13 + index);
    }
    message.DataBytes(payload);
    if (name == kGroups[1]) {
      // The DLC is set after DataBytes, so the remote frame keeps this DLC for the expected DLC
      // read below.
      message.Dlc(static_cast<uint8_t>(k % 9));  // a remote frame asks for data, carrying none
    }
    const uint64_t time = kStart + k * kTick;
    writer->SaveCanMessage(*data_group->FindChannelGroup(name), time, message);

    // The expected values come from the message's getters after saving, so they follow whatever
    // the message made of the values set above.
    ExpectedGroup& group = expected.Group(name);
    const std::string prefix = std::string(name) + ".";
    group.times.push_back(TickSeconds(k));
    group.Channel("t").Add(TickSeconds(k));
    group.Channel(prefix + "ID").Add(uint64_t{message.CanId()});
    group.Channel(prefix + "IDE").Add(uint64_t{message.ExtendedId()});
    group.Channel(prefix + "BusChannel").Add(uint64_t{message.BusChannel()});
    group.Channel(prefix + "DLC").Add(uint64_t{message.Dlc()});
    group.Channel(prefix + "Dir").Add(uint64_t{message.Dir()});
    if (name != kGroups[1]) {
      // Remote frames get no DataBytes channel in the expected file.
      group.Channel(prefix + "DataBytes").Add(message.DataBytes());
    }
    if (name == kGroups[0]) {
      // DataLength records the DLC as raw and the byte count as engineering. Example: DLC 9 gives
      // 12.
      group.Channel(prefix + "DataLength")
          .AddConverted(uint64_t{message.Dlc()}, static_cast<double>(message.DataLength()));
      group.Channel(prefix + "EDL").Add(uint64_t{message.Edl()});
      group.Channel(prefix + "BRS").Add(uint64_t{message.Brs()});
    }
  }
  writer->StopMeasurement(kNoStop);
  return writer->FinalizeMeasurement();
}

using Case = std::function<bool(const std::string& path, Expected& expected)>;

// 42'857 = 5 × 8'571 + 2, giving the 25'715 data frames noted.
constexpr uint32_t kManyFrames = 42'857;  // 25715 data frames

const std::map<std::string, Case>& Cases() {
  // Built once on first use. Because it is a std::map, the case names come out sorted.
  static const std::map<std::string, Case> cases = {
      {"mdf4", [](const std::string& p,
                  Expected& e) { return Measurement(MdfWriterType::Mdf4, false, p, e); }},
      {"mdf4-compressed", [](const std::string& p,
                             Expected& e) { return Measurement(MdfWriterType::Mdf4, true, p, e); }},
      {"mdf3", [](const std::string& p,
                  Expected& e) { return Measurement(MdfWriterType::Mdf3, false, p, e); }},
      {"mdf3-big-endian", BigEndianMdf3},
      {"converter",
       [](const std::string& p, Expected& e) {
         return Measurement(MdfWriterType::MdfConverter, false, p, e);
       }},
      {"converter-compressed",
       [](const std::string& p, Expected& e) {
         return Measurement(MdfWriterType::MdfConverter, true, p, e);
       }},
      {"mdf4-masters",
       [](const std::string& p, Expected& e) { return Masters(MdfWriterType::Mdf4, false, p, e); }},
      {"mdf3-masters",
       [](const std::string& p, Expected& e) { return Masters(MdfWriterType::Mdf3, false, p, e); }},
      {"mdf3-masters-big-endian",
       [](const std::string& p, Expected& e) { return Masters(MdfWriterType::Mdf3, true, p, e); }},
      {"buslogger-signaldata",
       [](const std::string& p, Expected& e) {
         return BusLogger(mdf::MdfStorageType::SignalData, 60, p, e);
       }},
      {"buslogger-vlsd",
       [](const std::string& p, Expected& e) {
         return BusLogger(mdf::MdfStorageType::Vlsd, 60, p, e);
       }},
      {"buslogger-mlsd",
       [](const std::string& p, Expected& e) {
         return BusLogger(mdf::MdfStorageType::Mlsd, 60, p, e);
       }},
      // A logging session's worth of frames, each storage of the payloads.
      {"buslogger-signaldata-many",
       [](const std::string& p, Expected& e) {
         return BusLogger(mdf::MdfStorageType::SignalData, kManyFrames, p, e);
       }},
      {"buslogger-vlsd-many",
       [](const std::string& p, Expected& e) {
         return BusLogger(mdf::MdfStorageType::Vlsd, kManyFrames, p, e);
       }},
      {"buslogger-mlsd-many",
       [](const std::string& p, Expected& e) {
         return BusLogger(mdf::MdfStorageType::Mlsd, kManyFrames, p, e);
       }},
  };
  return cases;
}

/// Whether the file at path is an MDF 3 file, by its identification block's version; the reason
/// in error when it cannot be told.
bool IsMdf3File(const std::string& path, bool& mdf3, std::string& error) {
  // The first 12 bytes of an MDF file are the file identifier (8 bytes) and the version text (4
  // bytes). Only the version's first character decides.
  std::ifstream file(path, std::ios::binary);
  std::string id(12, '\0');
  if (!file.read(id.data(), static_cast<std::streamsize>(id.size()))) {
    error = "cannot read the identification block of " + path;
    return false;
  }
  mdf3 = id[8] == '3';
  if (!mdf3 && id[8] != '4') {
    // The four version characters are quoted so the reason shows what was found.
    error = path + " is no MDF 3 or MDF 4 file (version '" + id.substr(8, 4) + "')";
    return false;
  }
  return true;
}

}  // namespace

bool ChangeFile(const std::string& path, const std::string& text, std::ostream& expected_out,
                std::string& error) {
  bool mdf3 = false;
  if (!IsMdf3File(path, mdf3, error)) {
    return false;
  }
  // No file is deleted here, unlike NewWriter, so Init opens the existing file for the writer of
  // its version to change.
  auto writer = mdf::MdfFactory::CreateMdfWriter(mdf3 ? MdfWriterType::Mdf3 : MdfWriterType::Mdf4);
  if (!writer || !writer->Init(path)) {
    error = "the library's writer cannot open " + path;
    return false;
  }
  mdf::IHeader& header = *writer->Header();
  // The header's description becomes the given text too.
  header.Description(text);
  const std::vector<IDataGroup*> groups = header.DataGroups();
  // The file needs at least one data group whose first entry has a channel group. Otherwise
  // nothing is renamed.
  if (groups.empty() || groups.front()->ChannelGroups().empty()) {
    error = path + " has no channel group to change";
    return false;
  }
  // The group's name in MDF 4, its comment (which names it there) in MDF 3.
  IChannelGroup& first = *groups.front()->ChannelGroups().front();
  first.Name(text);
  first.Description(text);

  constexpr uint64_t kSamples = 5;
  // The new group goes into a data group of its own, with a master in seconds and a 2-byte counter
  // with unit n.
  IChannelGroup* added = MdfWriter::CreateChannelGroup(writer->CreateDataGroup());
  added->Name("Added");
  added->Description("Added");
  AddMaster(*added)->Unit("s");
  IChannel* count = AddChannel(*added, "Count", ChannelDataType::UnsignedIntegerLe, 2);
  count->Unit("n");
  // InitMeasurement comes after the new channels are defined, as in the writing cases.
  if (!writer->InitMeasurement()) {
    error = "the library's writer failed to write the changes of " + path;
    return false;
  }
  Expected expected;
  ExpectedGroup& expected_group = expected.Group("Added");
  expected_group.Channel("Time", "s");
  writer->StartMeasurement(kStart);
  for (uint64_t i = 0; i < kSamples; ++i) {
    // Count runs 1000, 1007 and so on up to 1028 over the five samples.
    count->SetChannelValue(static_cast<uint16_t>(1000 + i * 7));
    writer->SaveSample(*added, kStart + i * kTick);
    expected_group.times.push_back(TickSeconds(i));
    expected_group.Channel("Time").Add(TickSeconds(i));
    expected_group.Channel("Count", "n").Add(1000 + i * 7);
  }
  writer->StopMeasurement(kNoStop);
  if (!writer->FinalizeMeasurement()) {
    error = "the library's writer failed to finish the changes of " + path;
    return false;
  }
  // Only the added group is written as expected. The renamed texts are left to the caller to
  // check.
  expected.Write(expected_out);
  return true;
}

std::vector<std::string> WriteCaseNames() {
  std::vector<std::string> names;
  // The names come out in the map's sorted order.
  for (const auto& [name, write] : Cases()) {
    names.push_back(name);
  }
  return names;
}

bool WriteCase(const std::string& name, const std::string& path, std::ostream& expected_out,
               std::string& error) {
  const auto found = Cases().find(name);
  if (found == Cases().end()) {
    error = "no writing case " + name;
    return false;
  }
  Expected expected;
  // The case fills expected while it writes. Nothing is written to expected_out unless the case
  // succeeds.
  if (!found->second(path, expected)) {
    error = "the library's writer failed to write " + name;
    return false;
  }
  expected.Write(expected_out);
  return true;
}

}  // namespace interop

// The library's reading of an MDF file as JSON: every channel group of every data group with its
// channels' attributes, conversions (with the file positions of the conversion and source blocks,
// so that the comparing side can see which blocks channels share), raw and engineering values,
// invalid samples and master times. A channel that the library makes no observer for is listed
// with "observed": false and no values. A channel group of variable-length values is listed
// without channels: its values belong to the channel that points at it.

#include "dump.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cc3block.h"
#include "cc4block.h"
#include "jsonwriter.h"
#include "mdf/channelgroupflag.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdffile.h"
#include "mdf/mdfreader.h"

namespace interop {
namespace {

using mdf::ChannelObserverList;
using mdf::ConversionType;
using mdf::IChannelConversion;
using mdf::IChannelObserver;

/// Conversions that give a text, for which the engineering value is read as text.
bool GivesText(const IChannelConversion& conversion) {
  // Only these four conversion types yield text. TextToValue falls to false here, and WriteEng
  // also keeps it apart from the other numeric conversions.
  switch (static_cast<ConversionType>(conversion.Type())) {
    case ConversionType::ValueToText:
    case ConversionType::ValueRangeToText:
    case ConversionType::TextToText:
    case ConversionType::BitfieldToText:
      return true;
    default:
      return false;
  }
}

// Writes the block's file position as "at", so conversions shared by channels show the same
// number. After the common keys, CC4 blocks add "refs" and CC3 blocks add "type3" plus their text
// tables. depth counts the levels of nested conversions above this one.
void WriteConversion(JsonWriter& json, const IChannelConversion& conversion, int depth) {
  json.BeginObject();
  json.Key("at");
  json.Signed(conversion.Index());
  json.Key("type");
  json.Unsigned(conversion.Type());
  json.Key("unit");
  json.String(conversion.Unit());
  json.Key("params");
  json.BeginArray();
  for (const mdf::ConversionParameter& parameter : conversion.Parameters()) {
    // A parameter holds either a 64-bit integer or a double, and each goes out in its own JSON
    // type so the integer keeps every bit; any parameter that is not the integer is read as the
    // double.
    if (const auto* mask = std::get_if<uint64_t>(&parameter)) {
      json.Unsigned(*mask);
    } else {
      json.Double(std::get<double>(parameter));
    }
  }
  json.EndArray();
  if (const auto* cc4 = dynamic_cast<const mdf::detail::Cc4Block*>(&conversion)) {
    // Each reference is a text, a conversion of its own, or nothing.
    json.Key("refs");
    json.BeginArray();
    const auto& references = cc4->References();
    for (size_t index = 0; index < references.size(); ++index) {
      const mdf::detail::MdfBlock* reference = references[index].get();
      const auto* nested = dynamic_cast<const mdf::detail::Cc4Block*>(reference);
      // Recursion stops once depth reaches 8: the top conversion is depth 0, and the conversions
      // referenced from a depth-8 one are written as null. At most nine levels appear, and the
      // recursion stays bounded however the references chain.
      if (reference == nullptr || (nested != nullptr && depth >= 8)) {
        json.Null();
      } else if (nested != nullptr) {
        json.BeginObject();
        json.Key("cc");
        WriteConversion(json, *nested, depth + 1);
        json.EndObject();
      } else {
        json.BeginObject();
        // A TX reference is written as its text, taken by index from the CC4 block. Any other
        // non-conversion block is written only as its block type, under "block".
        json.Key(reference->BlockType() == "TX" ? "tx" : "block");
        json.String(reference->BlockType() == "TX" ? cc4->Reference(static_cast<uint16_t>(index))
                                                   : reference->BlockType());
        json.EndObject();
      }
    }
    json.EndArray();
  }
  // CC3 blocks keep their own type number. Their value-to-text and range-to-text tables come from
  // the conversion interface, as [value, text] and [lower, upper, text] triples.
  if (const auto* cc3 = dynamic_cast<const mdf::detail::Cc3Block*>(&conversion)) {
    json.Key("type3");
    json.Unsigned(cc3->Type3());
    json.Key("texts");
    json.BeginArray();
    for (const auto& entry : conversion.TextConversions()) {
      json.BeginArray();
      json.Double(entry.value);
      json.String(entry.text);
      json.EndArray();
    }
    json.EndArray();
    json.Key("ranges");
    json.BeginArray();
    for (const auto& entry : conversion.TextRangeConversions()) {
      json.BeginArray();
      json.Double(entry.lower);
      json.Double(entry.upper);
      json.String(entry.text);
      json.EndArray();
    }
    json.EndArray();
  }
  json.EndObject();
}

/// One stored value of the observer, in the type its channel stores.
void WriteRaw(JsonWriter& json, const IChannelObserver& observer, uint64_t sample, uint64_t element,
              bool& valid) {
  using mdf::detail::ValueKind;
  // The getter is chosen by how the data type is coded. CANopen dates and times are read as
  // unsigned integers. An unknown coding writes null and counts as invalid.
  switch (mdf::detail::CodingOf(observer.Channel().DataType()).kind) {
    case ValueKind::Unsigned:
    case ValueKind::CanOpenDate:
    case ValueKind::CanOpenTime: {
      uint64_t value = 0;
      valid = observer.GetSampleUnsigned(sample, value, element);
      json.Unsigned(value);
      break;
    }
    case ValueKind::Signed: {
      int64_t value = 0;
      valid = observer.GetSampleSigned(sample, value, element);
      json.Signed(value);
      break;
    }
    case ValueKind::Float: {
      double value = 0.0;
      valid = observer.GetSampleFloat(sample, value, element);
      json.Double(value);
      break;
    }
    case ValueKind::Text: {
      std::string value;
      valid = observer.GetChannelValue(sample, value, element);
      json.String(value);
      break;
    }
    case ValueKind::Bytes: {
      std::vector<uint8_t> value;
      // The byte-array getter takes no element index, so every element of an array sample is read
      // through the same call.
      valid = observer.GetSampleByteArray(sample, value);
      json.Hex(value);
      break;
    }
    case ValueKind::Unknown:
      valid = false;
      json.Null();
      break;
  }
}

// Picks one of three forms for the engineering value. A Text or Bytes channel under a numeric
// conversion repeats its raw value. A text-giving conversion writes a string. Everything else
// writes a double. The getters' validity results are not used here; invalid samples are listed
// only from the raw pass.
void WriteEng(JsonWriter& json, const IChannelObserver& observer, uint64_t sample,
              uint64_t element) {
  using mdf::detail::ValueKind;
  const IChannelConversion* conversion = observer.Channel().ChannelConversion();
  const ValueKind kind = mdf::detail::CodingOf(observer.Channel().DataType()).kind;
  // Numeric here means a conversion exists, gives no text and is not TextToValue; a channel
  // without a conversion never takes the first branch.
  const bool numeric_conversion =
      conversion != nullptr && !GivesText(*conversion) &&
      static_cast<ConversionType>(conversion->Type()) != ConversionType::TextToValue;
  if (numeric_conversion && (kind == ValueKind::Text || kind == ValueKind::Bytes)) {
    // A number conversion of a text or byte array (a 1:1 block) leaves the value as it is.
    bool valid = false;
    WriteRaw(json, observer, sample, element, valid);
  } else if (conversion != nullptr && GivesText(*conversion)) {
    std::string text;
    observer.GetEngValue(sample, text, element);
    json.String(text);
  } else {
    double value = 0.0;
    observer.GetEngValue(sample, value, element);
    json.Double(value);
  }
}

/// Values of every sample: one value, or a list of one per array element.
template <typename WriteOne>
void WriteSamples(JsonWriter& json, const IChannelObserver& observer, WriteOne&& write_one) {
  // An ArraySize of 1 writes a flat list with one value per sample. Any other count nests one list
  // per sample, so a count of 0 gives an empty list for each sample.
  const uint64_t elements = observer.ArraySize();
  json.BeginArray();
  for (uint64_t sample = 0; sample < observer.NofSamples(); ++sample) {
    if (elements == 1) {
      write_one(sample, 0);
    } else {
      json.BeginArray();
      for (uint64_t element = 0; element < elements; ++element) {
        write_one(sample, element);
      }
      json.EndArray();
    }
  }
  json.EndArray();
}

/// What every channel's entry starts with, observed or not.
void WriteAttributes(JsonWriter& json, const mdf::IChannel& channel) {
  json.Key("name");
  json.String(channel.Name());
  json.Key("unit");
  json.String(channel.Unit());
  json.Key("type");
  json.Unsigned(channel.Type());
  json.Key("sync");
  json.Unsigned(channel.Sync());
  json.Key("data_type");
  json.Unsigned(channel.DataType());
}

// Keys follow a fixed order: the shared attributes, bits, shape, comment, source, conversion, then
// raw, invalid and, only with a conversion, eng.
void WriteChannel(JsonWriter& json, const IChannelObserver& observer) {
  const mdf::IChannel& channel = observer.Channel();
  json.BeginObject();
  WriteAttributes(json, channel);
  json.Key("bits");
  json.Unsigned(channel.BitCount());
  json.Key("shape");
  json.BeginArray();
  for (const uint64_t size : observer.Shape()) {
    json.Unsigned(size);
  }
  json.EndArray();
  json.Key("comment");
  json.String(channel.Description());
  const mdf::ISourceInformation* source = channel.SourceInformation();
  json.Key("source_at");
  // 0 stands for "no source block". A real index is the block's file position, so channels sharing
  // one source show equal numbers.
  json.Signed(source != nullptr ? source->Index() : 0);
  json.Key("source");
  json.String(source != nullptr ? source->Name() : std::string());
  json.Key("source_path");
  json.String(source != nullptr ? source->Path() : std::string());
  json.Key("conversion");
  if (channel.ChannelConversion() != nullptr) {
    WriteConversion(json, *channel.ChannelConversion(), 0);
  } else {
    json.Null();
  }

  // Raw values and, for every sample with an invalid element, its index.
  std::vector<uint64_t> invalid;
  json.Key("raw");
  WriteSamples(json, observer, [&](uint64_t sample, uint64_t element) {
    bool valid = false;
    WriteRaw(json, observer, sample, element, valid);
    if (!valid && (invalid.empty() || invalid.back() != sample)) {
      invalid.push_back(sample);
    }
  });
  json.Key("invalid");
  json.BeginArray();
  for (const uint64_t sample : invalid) {
    json.Unsigned(sample);
  }
  json.EndArray();
  if (channel.ChannelConversion() != nullptr) {
    json.Key("eng");
    WriteSamples(json, observer, [&](uint64_t sample, uint64_t element) {
      WriteEng(json, observer, sample, element);
    });
  }
  json.EndObject();
}

/// A channel without an observer: its attributes, and no values.
void WriteUnobserved(JsonWriter& json, const mdf::IChannel& channel) {
  json.BeginObject();
  WriteAttributes(json, channel);
  json.Key("observed");
  json.Bool(false);
  json.EndObject();
}

}  // namespace

bool DumpFile(const std::string& path, std::ostream& out, std::string& error) {
  mdf::MdfReader reader(path);
  // If the file cannot be opened, its blocks other than data cannot be read, or it has no header,
  // nothing is written to out and the function returns false.
  if (reader.File() == nullptr || !reader.ReadEverythingButData() || reader.Header() == nullptr) {
    error = "the library does not read " + path;
    return false;
  }
  JsonWriter json(out);
  json.BeginObject();
  json.Key("version");
  json.String(reader.File()->Version());
  json.Key("groups");
  json.BeginArray();
  bool ok = true;
  const std::vector<mdf::IDataGroup*> data_groups = reader.Header()->DataGroups();
  for (size_t dg_index = 0; dg_index < data_groups.size(); ++dg_index) {
    mdf::IDataGroup& data_group = *data_groups[dg_index];
    const std::vector<mdf::IChannelGroup*> groups = data_group.ChannelGroups();
    std::vector<mdf::ChannelObserverList> observers(groups.size());
    for (size_t cg_index = 0; cg_index < groups.size(); ++cg_index) {
      // Observers are made only for groups without the VLSD flag, and before ReadData, which fills
      // them. A VLSD group's list stays empty; its values reach the channel that points at it.
      if ((groups[cg_index]->Flags() & static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd)) == 0) {
        mdf::CreateChannelObserversForChannelGroup(data_group, *groups[cg_index],
                                                   observers[cg_index]);
      }
    }
    // A failed read does not stop the dump, so the JSON is still closed properly. ok stays false,
    // and error names the last data group that failed.
    if (!reader.ReadData(data_group)) {
      error = "the library does not read the data of data group " + std::to_string(dg_index);
      ok = false;
    }
    for (size_t cg_index = 0; cg_index < groups.size(); ++cg_index) {
      const mdf::IChannelGroup& group = *groups[cg_index];
      json.BeginObject();
      json.Key("dg");
      json.Unsigned(dg_index);
      json.Key("cg");
      json.Unsigned(cg_index);
      json.Key("name");
      json.String(group.Name());
      json.Key("comment");
      json.String(group.Description());
      json.Key("record_id");
      json.Unsigned(group.RecordId());
      json.Key("record_id_size");
      json.Unsigned(data_group.RecordIdSize());
      json.Key("flags");
      json.Unsigned(group.Flags());
      json.Key("samples");
      json.Unsigned(group.NofSamples());
      json.Key("source_at");
      json.Signed(group.SourceInformation() != nullptr ? group.SourceInformation()->Index() : 0);
      json.Key("channels");
      json.BeginArray();
      const IChannelObserver* master = nullptr;
      // Every channel of the group, observed or not: one the library cannot observe is listed
      // without values, so that the comparison sees it missing rather than not at all.
      const ChannelObserverList& group_observers = observers[cg_index];
      // Observers are matched to channels by position, counting only non-null channels. A null
      // entry, or a list shorter than the channels, leaves that channel unobserved.
      size_t observer_index = 0;
      for (const mdf::IChannel* channel : group.Channels()) {
        if (channel == nullptr) {
          continue;
        }
        const IChannelObserver* observer = observer_index < group_observers.size()
                                               ? group_observers[observer_index].get()
                                               : nullptr;
        ++observer_index;
        if (observer == nullptr) {
          WriteUnobserved(json, *channel);
          continue;
        }
        // The first observed master channel of the group supplies "master" and "times"; later
        // masters are written as ordinary channels.
        if (master == nullptr && observer->IsMaster()) {
          master = observer;
        }
        WriteChannel(json, *observer);
      }
      json.EndArray();
      if (master != nullptr) {
        json.Key("master");
        json.String(master->Name());
        json.Key("times");
        json.BeginArray();
        // Times are the master's engineering values, one per sample of the master observer.
        for (uint64_t sample = 0; sample < master->NofSamples(); ++sample) {
          double time = 0.0;
          master->GetEngValue(sample, time);
          json.Double(time);
        }
        json.EndArray();
      }
      json.EndObject();
    }
  }
  json.EndArray();
  json.EndObject();
  // The newline follows the closing brace, so the document ends as one complete line.
  out << '\n';
  return ok;
}

}  // namespace interop

#pragma once

// What a writing case saved, channel by channel, to be compared with another reader's reading of
// the file: per channel group its name, master channel and master times, per channel its unit, raw
// values (as saved), engineering values where a conversion gives other ones, and invalid samples.
// Groups and channels live in deques, so that a case may hold on to one while adding others.

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "jsonwriter.h"

namespace interop {

/// A saved value: an integer, a floating-point number, a text or bytes.
using Value = std::variant<uint64_t, int64_t, double, std::string, std::vector<uint8_t>>;

struct ExpectedChannel {
  std::string name;
  std::string unit;
  std::vector<Value> raw;
  std::vector<Value> eng;  ///< Empty where the engineering values are the raw ones.
  std::vector<uint64_t> invalid;

  /// The value is made in its place in the list: g++ 12 at -O3 takes the move of a temporary
  /// holding a number for a read of its uninitialised text or bytes.
  template <typename RawValue>
  void Add(RawValue&& raw_value, bool valid = true) {
    if (!valid) {
      invalid.push_back(raw.size());
    }
    raw.emplace_back(std::forward<RawValue>(raw_value));
  }
  void AddConverted(Value raw_value, Value eng_value) {
    raw.push_back(std::move(raw_value));
    eng.push_back(std::move(eng_value));
  }
  /// For a channel whose stored values are not fixed, only what they convert to.
  void AddEngineering(Value eng_value) { eng.push_back(std::move(eng_value)); }
};

struct ExpectedGroup {
  std::string name;
  std::string master;
  std::vector<double> times;
  std::deque<ExpectedChannel> channels;

  ExpectedChannel& Channel(const std::string& name, const std::string& unit = {}) {
    for (ExpectedChannel& channel : channels) {
      if (channel.name == name) {
        return channel;
      }
    }
    channels.push_back({name, unit, {}, {}, {}});
    return channels.back();
  }
};

struct Expected {
  std::deque<ExpectedGroup> groups;

  ExpectedGroup& Group(const std::string& name, const std::string& master = "Time") {
    for (ExpectedGroup& group : groups) {
      if (group.name == name) {
        return group;
      }
    }
    groups.push_back({name, master, {}, {}});
    return groups.back();
  }

  void Write(std::ostream& out) const {
    JsonWriter json(out);
    json.BeginObject();
    json.Key("groups");
    json.BeginArray();
    for (const ExpectedGroup& group : groups) {
      json.BeginObject();
      json.Key("name");
      json.String(group.name);
      json.Key("master");
      json.String(group.master);
      json.Key("times");
      json.BeginArray();
      for (const double time : group.times) {
        json.Double(time);
      }
      json.EndArray();
      json.Key("channels");
      json.BeginArray();
      for (const ExpectedChannel& channel : group.channels) {
        json.BeginObject();
        json.Key("name");
        json.String(channel.name);
        json.Key("unit");
        json.String(channel.unit);
        if (!channel.raw.empty() || channel.eng.empty()) {
          json.Key("raw");
          WriteValues(json, channel.raw);
        }
        if (!channel.eng.empty()) {
          json.Key("eng");
          WriteValues(json, channel.eng);
        }
        json.Key("invalid");
        json.BeginArray();
        for (const uint64_t sample : channel.invalid) {
          json.Unsigned(sample);
        }
        json.EndArray();
        json.EndObject();
      }
      json.EndArray();
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    out << '\n';
  }

 private:
  static void WriteValues(JsonWriter& json, const std::vector<Value>& values) {
    json.BeginArray();
    for (const Value& value : values) {
      if (const auto* u = std::get_if<uint64_t>(&value)) {
        json.Unsigned(*u);
      } else if (const auto* s = std::get_if<int64_t>(&value)) {
        json.Signed(*s);
      } else if (const auto* d = std::get_if<double>(&value)) {
        json.Double(*d);
      } else if (const auto* text = std::get_if<std::string>(&value)) {
        json.String(*text);
      } else {
        // Bytes travel as an object, so that they are not taken for a text.
        json.BeginObject();
        json.Key("hex");
        json.Hex(std::get<std::vector<uint8_t>>(value));
        json.EndObject();
      }
    }
    json.EndArray();
  }
};

}  // namespace interop

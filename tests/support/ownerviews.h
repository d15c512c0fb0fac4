#pragma once

// What the owners of shared blocks (channels and their channel group) answer
// about everything they may share: conversion, inverse, texts, unit, comment
// and source, as lines of text that tests compare; and the values they give.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdfreader.h"

namespace test_support {

using OwnerView = std::vector<std::string>;

inline void AddConversionView(const mdf::IChannelConversion* conversion, const std::string& prefix,
                              OwnerView& view) {
  if (conversion == nullptr) {
    view.push_back(prefix + "none");
    return;
  }
  view.push_back(prefix + "type " + std::to_string(conversion->Type()));
  view.push_back(prefix + "name " + conversion->Name());
  view.push_back(prefix + "unit " + conversion->Unit());
  view.push_back(prefix + "description " + conversion->Description());
  view.push_back(prefix + "formula " + conversion->Formula());
  for (uint16_t index = 0; index < conversion->Parameters().size(); ++index) {
    view.push_back(prefix + "value " + std::to_string(conversion->Parameter(index)));
  }
  for (uint16_t index = 0; index < conversion->NofReferences(); ++index) {
    view.push_back(prefix + "reference " + conversion->Reference(index));
  }
  for (const auto& entry : conversion->TextRangeConversions()) {
    view.push_back(prefix + "range " + entry.text.Text());
  }
  if (const mdf::IChannelConversion* inverse = conversion->Inverse(); inverse != nullptr) {
    AddConversionView(inverse, prefix + "inverse ", view);
  }
}

inline void AddSourceView(const mdf::ISourceInformation* source, const std::string& prefix,
                          OwnerView& view) {
  if (source == nullptr) {
    view.push_back(prefix + "none");
    return;
  }
  view.push_back(prefix + "name " + source->Name());
  view.push_back(prefix + "path " + source->Path());
  view.push_back(prefix + "description " + source->Description());
  view.push_back(prefix + "type " + std::to_string(static_cast<int>(source->Type())));
  view.push_back(prefix + "bus " + std::to_string(static_cast<int>(source->Bus())));
}

inline OwnerView ChannelView(const mdf::IChannel& channel) {
  OwnerView view{"name " + channel.Name(), "unit " + channel.Unit(),
                 "description " + channel.Description()};
  AddConversionView(channel.ChannelConversion(), "conversion ", view);
  AddSourceView(channel.SourceInformation(), "source ", view);
  return view;
}

/// The view of every channel of the group, then the group's own (its name,
/// comment and source) last.
inline std::vector<OwnerView> GroupViews(const mdf::IChannelGroup& group) {
  std::vector<OwnerView> views;
  for (const mdf::IChannel* channel : group.Channels()) {
    views.push_back(ChannelView(*channel));
  }
  OwnerView own{"group name " + group.Name(), "group description " + group.Description()};
  AddSourceView(group.SourceInformation(), "group source ", own);
  views.push_back(own);
  return views;
}

/// The engineering values of every channel of a data group the reader read,
/// as texts: [channel][sample].
inline std::vector<std::vector<std::string>> EngineeringValues(mdf::MdfReader& reader,
                                                               mdf::IDataGroup& data_group) {
  mdf::ChannelObserverList observers;
  mdf::CreateChannelObserversForDataGroup(data_group, observers);
  EXPECT_TRUE(reader.ReadData(data_group));
  std::vector<std::vector<std::string>> values;
  for (const auto& observer : observers) {
    std::vector<std::string> samples;
    for (uint64_t sample = 0; sample < observer->NofSamples(); ++sample) {
      std::string text;
      observer->GetEngValue(sample, text);
      samples.push_back(text);
    }
    values.push_back(samples);
  }
  return values;
}

}  // namespace test_support

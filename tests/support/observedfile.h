#pragma once

// A file in memory read through the reader with a typed channel observer on
// every channel of its data groups, its values found by channel name.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"
#include "memorystreambuf.h"

namespace test_support {

struct ObservedFile {
  explicit ObservedFile(const std::vector<uint8_t>& bytes)
      : reader(std::make_shared<MemoryStreamBuf>(bytes)) {}

  /// Every block but the data, then the observers of every data group (made
  /// before any is read) and the data; false when a read fails.
  bool ReadAll() {
    if (!reader.ReadEverythingButData() || reader.Header() == nullptr) {
      return false;
    }
    const std::vector<mdf::IDataGroup*> data_groups = reader.Header()->DataGroups();
    for (mdf::IDataGroup* data_group : data_groups) {
      mdf::CreateChannelObserversForDataGroup(*data_group, observers);
    }
    bool read = true;
    for (mdf::IDataGroup* data_group : data_groups) {
      read = reader.ReadData(*data_group) && read;
    }
    return read;
  }

  [[nodiscard]] const mdf::IChannelObserver& Observer(const std::string& name) const {
    for (const auto& observer : observers) {
      if (observer && observer->Channel().Name() == name) {
        return *observer;
      }
    }
    throw std::runtime_error("no observer for " + name);
  }
  /// The stored value of a sample; a failure when it is not valid.
  template <typename T>
  T Value(const std::string& name, uint64_t sample) const {
    T value{};
    EXPECT_TRUE(Observer(name).GetChannelValue(sample, value)) << name << " " << sample;
    return value;
  }
  /// The engineering value of a sample; a failure when it is not valid.
  template <typename T>
  T Eng(const std::string& name, uint64_t sample) const {
    T value{};
    EXPECT_TRUE(Observer(name).GetEngValue(sample, value)) << name << " " << sample;
    return value;
  }

  mdf::MdfReader reader;
  mdf::ChannelObserverList observers;
};

}  // namespace test_support

#pragma once

#include "mdf4writer.h"

namespace mdf::detail {

/// The writer type for bus loggers: an MDF 4 writer whose file is built with
/// the bus-logging layout (CreateBusLogConfiguration) and filled with CAN
/// messages (SaveCanMessage), which every writer offers.
class MdfBusLogger : public Mdf4Writer {
 public:
  MdfBusLogger() = default;
  ~MdfBusLogger() override;
};

}  // namespace mdf::detail

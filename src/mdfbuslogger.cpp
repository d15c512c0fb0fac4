/*
 * Stops the worker thread before the writer's own parts are destroyed.
 */
#include "mdfbuslogger.h"

namespace mdf::detail {

MdfBusLogger::~MdfBusLogger() {
  StopWorkThread();
}

}  // namespace mdf::detail

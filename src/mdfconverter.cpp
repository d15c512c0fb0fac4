#include "mdfconverter.h"

#include <chrono>
#include <thread>

namespace mdf::detail {

namespace {

constexpr auto kWorkerWakeInterval = std::chrono::seconds(10);

}  // namespace

MdfConverter::~MdfConverter() {
  StopWorkThread();
  if (IsOpen()) {
    Close();
  }
}

bool MdfConverter::InitMeasurement() {
  StopWorkThread();
  if (IsOpen()) {
    Close();
  }
  ResetMeasurement();
  bool written = false;
  if (!WriteConfiguration(written)) {
    return false;
  }
  // The file stays open for the passes; the queued-bytes count goes on.
  start_time_ = 0;
  stop_time_ = 0;
  write_state_ = WriteState::Init;
  work_thread_ = std::thread(&MdfConverter::WorkThread, this);
  return written;
}

void MdfConverter::SampleQueued() {
  if (write_state_ == WriteState::StartMeas && QueuedBytes() > kWakeBytes) {
    sample_event_.notify_one();
  }
}

void MdfConverter::WorkThread() {
  do {
    std::unique_lock lock(locker_);
    // Any notification ends the wait; a stop request made before it began
    // is not waited for.
    if (!stop_thread_) {
      sample_event_.wait_until(lock, std::chrono::steady_clock::now() + kWorkerWakeInterval);
    }
    ServeQueue(lock, false);
  } while (!stop_thread_);
  FinishQueue();
}

}  // namespace mdf::detail

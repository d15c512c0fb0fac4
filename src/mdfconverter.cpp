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
  // A file still held from the measurement before stays held: let go and
  // opened again, another writer could take it in between.
  ResetMeasurement();
  bool written = false;
  if (!WriteConfiguration(written)) {
    return false;
  }
  // The file stays open for the passes; the queued-bytes count goes on.
  start_time_ = 0;
  stop_time_ = 0;
  write_state_ = WriteState::Init;
  wake_requested_ = false;
  work_thread_ = std::thread(&MdfConverter::WorkThread, this);
  return written;
}

void MdfConverter::SampleQueued() {
  if (write_state_ != WriteState::StartMeas || wake_requested_.load(std::memory_order_relaxed) ||
      QueuedBytes() <= kWakeBytes) {
    return;
  }
  {
    // Under the mutex, so that the worker cannot miss it between testing the
    // flag and starting to wait: a lost wake-up would hold the caller, whose
    // queue is full, until the worker's own interval ends.
    std::lock_guard lock(locker_);
    wake_requested_ = true;
  }
  sample_event_.notify_one();
}

void MdfConverter::WorkThread() {
  WriteState served = write_state_;
  do {
    std::unique_lock lock(locker_);
    // Every reason to wake is a flag or state set under the mutex, so none
    // is lost while a pass runs; a stop request made before the wait began
    // is not waited for.
    sample_event_.wait_until(lock, std::chrono::steady_clock::now() + kWorkerWakeInterval,
                             [this, served] {
                               return stop_thread_.load() || wake_requested_.load() ||
                                      DrainRequested() || write_state_ != served;
                             });
    wake_requested_ = false;
    served = write_state_;
    ServeQueue(lock, false);
  } while (!stop_thread_);
  FinishQueue();
}

}  // namespace mdf::detail

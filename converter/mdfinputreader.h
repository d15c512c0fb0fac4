// The class behind the converter's input-file handle: the MDF library's reader over a stream
// buffer on the converter's input stream.
#pragma once

#include <memory>

#include "mdf/mdfreader.h"
#include "mdfinput.h"

class cIO_wrapper;

struct cMdfReader_t {
  // Opens the file and checks that the logger wrote it; throws std::runtime_error on rejection.
  explicit cMdfReader_t(const std::shared_ptr<cIO_wrapper>& stream);
  ~cMdfReader_t();
  cMdfReader_t(const cMdfReader_t&) = delete;
  cMdfReader_t& operator=(const cMdfReader_t&) = delete;

  // Fills serial, startTime, session and split; the other fields are left alone.
  void getFileInfo(cFileInfo_t* info) const;
  // A new record owned by the caller; throws when the file lacks a comment it needs or its bus
  // sources disagree.
  [[nodiscard]] cToolMetadata_t* getToolMetadata() const;
  // All bus records of the file in time order, read as they are taken; throws when the read
  // cannot start.
  [[nodiscard]] cBusMsgIterator_t* getIterator();

  std::unique_ptr<mdf::MdfReader> reader;
};

// The class behind the converter's input-file handle: the MDF library's reader over a stream
// buffer on the converter's input stream.
#pragma once

#include <memory>
#include <stdexcept>

#include "mdf/mdfreader.h"
#include "mdfinput.h"

class cIO_wrapper;

// Why the constructor refused a file: the text of the refusal and its reason.
class cInputRejected_t : public std::runtime_error {
 public:
  cInputRejected_t(const char* text, const cFailure_t& why)
      : std::runtime_error(text), failure(why) {}
  cFailure_t failure;
};

struct cMdfReader_t {
  // Opens the file of size bytes (-1: not known) and checks that the logger wrote it; throws
  // cInputRejected_t on rejection.
  cMdfReader_t(const std::shared_ptr<cIO_wrapper>& stream, int64_t size);
  ~cMdfReader_t();
  cMdfReader_t(const cMdfReader_t&) = delete;
  cMdfReader_t& operator=(const cMdfReader_t&) = delete;

  // Fills serial, startTime, session and split; the other fields are left alone. When the
  // header does not name the file's serial, session and split (1 or more), *failure, when
  // given, says where and what is wrong.
  void getFileInfo(cFileInfo_t* info, cFailure_t* failure = nullptr) const;
  // A new record owned by the caller; throws when the file lacks a comment it needs or its bus
  // sources disagree.
  [[nodiscard]] cToolMetadata_t* getToolMetadata() const;
  // All bus records of the file in time order, read as they are taken, records that wait for
  // their turn in scratch files of scratch (null: in memory); throws when the read cannot start.
  // The groups of records that are not converted go to *skipped when it is not null.
  [[nodiscard]] cBusMsgIterator_t* getIterator(const cContainerScratch_t* scratch,
                                               cSkippedGroups_t* skipped = nullptr);

  std::unique_ptr<mdf::MdfReader> reader;
};

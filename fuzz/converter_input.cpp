// The converter's input reader as the driver uses it on a file that is no container: a
// read-ahead stream over the file's bytes, the logger-file checks, the file's identity and
// metadata, and every bus record that the extraction makes of its bus-logging groups.
#include <cstddef>
#include <cstdint>

#include "fuzzsupport.h"
#include "mdfinput.h"
#include "stream.h"

namespace {

// Smaller than most inputs, so that reads cross refills and seeks land outside the buffer.
constexpr uint64_t kReadAhead = 512;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cStream_t* memory = FuzzMemoryStream(data, size);
  if (memory == nullptr) return 0;
  cStream_t* stream = bufferedStreamNew(memory, cBufferedStream_OwnsInner, kReadAhead);
  if (stream == nullptr) {
    streamClose(memory);
    return 0;
  }
  cMdfReader_t* reader = mdfReaderOpen(stream);
  if (reader != nullptr) {
    cFileInfo_t info{};
    mdfReaderGetFileInfo(reader, &info);
    strFree(&info.serial);
    toolMetadataFree(mdfReaderGetToolMetadata(reader));
    cBusMsgIterator_t* records = mdfReaderGetIterator(reader);
    for (const cBusMsgHelper_t* r; (r = busMsgIteratorNext(records)) != nullptr;) {
      FuzzTouch(strData(&r->dataBytes), static_cast<size_t>(strSize(&r->dataBytes)));
    }
    busMsgIteratorFree(records);
    mdfReaderClose(reader);
  }
  streamClose(stream);
  return 0;
}

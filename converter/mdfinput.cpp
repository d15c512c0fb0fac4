#include "mdfinput.h"

#include <new>

void toolMetadataFree(cToolMetadata_t* metadata) {
  delete metadata;
}

cMdfReader_t* mdfReaderOpen(cStream_t* stream) {
  (void)stream;
  return nullptr;
}

void mdfReaderClose(cMdfReader_t* reader) {
  (void)reader;
}

void mdfReaderGetFileInfo(cMdfReader_t* reader, cFileInfo_t* info) {
  (void)reader;
  (void)info;
}

cToolMetadata_t* mdfReaderGetToolMetadata(cMdfReader_t* reader) {
  (void)reader;
  return nullptr;
}

cBusMsgIterator_t* mdfReaderGetIterator(cMdfReader_t* reader) {
  (void)reader;
  return nullptr;
}

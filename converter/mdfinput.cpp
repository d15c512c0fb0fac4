#include "mdfinput.h"

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "busextract.h"
#include "iowrapper.h"
#include "mdf/channelgroupflag.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/idblockenums.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdf4filehead.h"
#include "mdf/mdffile.h"
#include "mdfinputreader.h"

namespace {

// Repairs of what the converter never reads: sample-reduction counters and RD blocks. A file
// marked for them alone is read as it stands.
constexpr uint16_t kRepairsNotRead =
    static_cast<uint16_t>(mdf::UnfinalizedFlag::UpdateSrCount) |
    static_cast<uint16_t>(mdf::UnfinalizedFlag::UpdateLastRdLength);

// What every MDF file holds first: its identification block.
constexpr int64_t kIdBlockBytes = 64;

constexpr uint16_t kBusEventGroup = static_cast<uint16_t>(mdf::ChannelGroupFlag::BusEvent) |
                                    static_cast<uint16_t>(mdf::ChannelGroupFlag::PlainBusEvent);

// A u32 by formatted extraction: leading blanks skipped, 0 for a value without digits or out
// of range.
uint32_t propertyNumber(const mdf::PropertyTag& tag) {
  return tag.Value<uint32_t>();
}

// The comment of a bus source goes into the field of its bus; every further source of the same
// bus must carry the same comment.
void takeSourceComment(std::string& field, const std::string& xml) {
  if (field.empty()) {
    field = xml;
  } else if (field != xml) {
    throw std::runtime_error("Different metadata");
  }
}

}  // namespace

void toolMetadataFree(cToolMetadata_t* metadata) {
  delete metadata;
}

namespace {

[[noreturn]] void reject(const char* text, cReason_t reason, uint64_t first = 0,
                         uint64_t second = 0, const std::string& detail = {}) {
  cFailure_t why{reason, first, second, 0, {}};
  failureSetDetail(&why, detail.c_str());
  throw cInputRejected_t(text, why);
}

}  // namespace

cMdfReader_t::cMdfReader_t(const std::shared_ptr<cIO_wrapper>& stream, int64_t size)
    : reader(std::make_unique<mdf::MdfReader>(std::shared_ptr<std::streambuf>(stream))) {
  if (reader->File() == nullptr) {
    reject("Unable to read file", cReason_NotMdf);
  }
  // A file cut off before its header ends names no block that could say what is wrong.
  const auto least = static_cast<int64_t>(mdf::Mdf4FileHeadBytes());
  if (reader->File()->MainVersion() == 4 && size >= 0 && size < least) {
    reject("Unable to read file", cReason_NoHdBlock, uint64_t(size), uint64_t(least));
  }
  // A structure that did not read completely is not a file to convert: a partial tree would
  // pass for an empty log.
  if (!reader->ReadEverythingButData() || reader->File() == nullptr) {
    reject("Unable to read file", cReason_StructureUnreadable, 0, 0, reader->LastError());
  }
  const mdf::MdfFile& file = *reader->File();
  if (file.ProgramId() != "KQ") {
    reject("Unsupported file", cReason_NotLoggerProgram);
  }
  if (file.MainVersion() != 4 || (file.MinorVersion() != 11 && file.MinorVersion() != 20)) {
    reject("Unsupported file", cReason_UnsupportedVersion, uint64_t(file.MainVersion()),
           uint64_t(file.MinorVersion()));
  }
  const mdf::IHeader* header = file.Header();
  if (header == nullptr) {
    reject("Unsupported file", cReason_StructureUnreadable);
  }
  const std::vector<mdf::IFileHistory*> histories = header->FileHistories();
  if (histories.size() != 1 || histories.front() == nullptr) {
    reject("Unsupported file", cReason_FileHistoryCount, histories.size());
  }
  const mdf::IMetaData* comment = histories.front()->MetaData();
  if (comment == nullptr || comment->StringProperty("tool_id") != "KQ" ||
      !comment->StringProperty("tool_vendor").empty()) {
    reject("Unsupported file", cReason_NotLoggerTool);
  }
  // A file left unfinished whose repair failed holds what is not known: its counts, its last
  // data block or its data are not what the converter would read, and a conversion of them
  // would pass the loss off as done.
  const uint16_t unrepaired = file.UnrepairedFlags() & ~kRepairsNotRead;
  if (unrepaired != 0) {
    reject("Unable to read file", cReason_RepairFailed, unrepaired, 0,
           file.RepairFailure(unrepaired));
  }
}

cMdfReader_t::~cMdfReader_t() = default;

namespace {

// A property's value as a failure's detail shows it: short, and only printable characters.
std::string shownValue(const std::string& value) {
  constexpr size_t kShown = 16;
  std::string out;
  for (size_t i = 0; i < value.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (value.size() > kShown) out += "...";
  return out;
}

// What the header's comment said of one number of the file's identity.
struct cIdentityNumber_t {
  explicit cIdentityNumber_t(const char* what) : name(what) {}

  const char* name;
  bool found = false;
  uint32_t value = 0;
  std::string text;

  // Appends what is wrong with it to why ("; " between parts); nothing when it is 1 or more.
  void explain(std::string& why) const {
    if (found && value != 0) return;
    why += why.empty() ? "the header's comment there has " : "; ";
    if (!found) {
      why += std::string("no ") + name;
    } else {
      why += std::string(name) + " \"" + shownValue(text) + "\", not a number from 1 to 4294967295";
    }
  }
};

}  // namespace

void cMdfReader_t::getFileInfo(cFileInfo_t* info, cFailure_t* failure) const {
  failureSet(failure, cReason_None);
  const mdf::IHeader* header = reader->Header();
  if (info == nullptr || header == nullptr) {
    return;
  }
  info->startTime = static_cast<double>(header->StartTime() / 1000) * 1e-6;
  const mdf::IMetaData* comment = header->MetaData();
  if (comment == nullptr) {
    failureSet(failure, cReason_HeaderIdentity, static_cast<uint64_t>(header->Index()));
    failureSetDetail(failure,
                     "the header block there has no comment, where the logger names the "
                     "file's serial number, session and split");
    return;
  }
  bool serialFound = false;
  cIdentityNumber_t session("session");
  cIdentityNumber_t split("split");
  // The logger keeps its identity in property groups; a property standing directly at the top
  // level is not one of them.
  for (const mdf::PropertyTag& group : comment->CommonProperties()) {
    for (const mdf::PropertyTag& tag : group.Tags()) {
      const std::string& name = tag.Name();
      cIdentityNumber_t* number = name == "session" ? &session : name == "split" ? &split : nullptr;
      if (name == "serial number") {
        const std::string value = tag.Value<std::string>();
        serialFound = true;
        if (strAssign(&info->serial, value.data(), static_cast<int64_t>(value.size())) == nullptr) {
          throw std::bad_alloc();
        }
      } else if (number != nullptr) {
        number->found = true;
        number->value = propertyNumber(tag);
        number->text = tag.Value<std::string>();
      }
    }
  }
  if (session.found) info->session = session.value;
  if (split.found) info->split = split.value;
  std::string why;
  if (!serialFound) {
    why = "the header's comment there has no serial number";
  } else if (strSize(&info->serial) == 0) {
    why = "the header's comment there has an empty serial number";
  }
  session.explain(why);
  split.explain(why);
  if (!why.empty()) {
    failureSet(failure, cReason_HeaderIdentity, static_cast<uint64_t>(comment->Index()));
    failureSetDetail(failure, why.c_str());
  }
}

cToolMetadata_t* cMdfReader_t::getToolMetadata() const {
  auto metadata = std::make_unique<cToolMetadata_t>();
  const mdf::IHeader* header = reader->Header();
  if (header == nullptr || header->MetaData() == nullptr) {
    throw std::runtime_error("Unexpected NULL ptr");
  }
  metadata->headerXml = header->MetaData()->XmlText();

  const std::vector<mdf::IFileHistory*> histories = header->FileHistories();
  const mdf::IFileHistory* history = histories.empty() ? nullptr : histories.front();
  if (history == nullptr || history->MetaData() == nullptr) {
    throw std::runtime_error("Unexpected NULL ptr");
  }
  metadata->historyTime = history->Time();
  metadata->historyXml = history->MetaData()->XmlText();

  for (const mdf::IDataGroup* dataGroup : header->DataGroups()) {
    if (dataGroup == nullptr) {
      continue;
    }
    for (const mdf::IChannelGroup* group : dataGroup->ChannelGroups()) {
      if (group == nullptr || (group->Flags() & kBusEventGroup) != kBusEventGroup) {
        continue;
      }
      const mdf::ISourceInformation* source = group->SourceInformation();
      if (source == nullptr || source->Type() != mdf::SourceType::Bus ||
          source->MetaData() == nullptr) {
        continue;
      }
      if (source->Bus() == mdf::BusType::Can) {
        takeSourceComment(metadata->canSourceXml, source->MetaData()->XmlText());
      } else if (source->Bus() == mdf::BusType::Lin) {
        takeSourceComment(metadata->linSourceXml, source->MetaData()->XmlText());
      }
    }
  }
  return metadata.release();
}

cBusMsgIterator_t* cMdfReader_t::getIterator(const cContainerScratch_t* scratch,
                                             cSkippedGroups_t* skipped) {
  // A window of records at a time: the handler chain takes them as the file is read, and memory
  // holds no more of them than the window and the buffers of the records that wait to be merged.
  constexpr size_t kWindow = 1024;
  cBusMsgIterator_t* iterator =
      busMsgIteratorStream(busExtractOpen(*reader, scratch, skipped), kWindow);
  if (iterator == nullptr) {
    throw std::bad_alloc();
  }
  return iterator;
}

cMdfReader_t* mdfReaderOpen(cStream_t* stream, cFailure_t* failure) {
  failureSet(failure, cReason_None);
  if (stream == nullptr) {
    failureSet(failure, cReason_ReadFailed);
    return nullptr;
  }
  // Too short for an identification block, a file is no MDF file whatever its first bytes say;
  // the reason is its size (streamSize: -1 when the stream cannot tell, then the reader finds out).
  const int64_t size = streamSize(stream);
  if (size >= 0 && size < kIdBlockBytes) {
    failureSet(failure, cReason_NoIdBlock, uint64_t(size), uint64_t(kIdBlockBytes));
    return nullptr;
  }
  try {
    auto wrapper = std::make_shared<cIO_wrapper>(stream);
    return new cMdfReader_t(wrapper, size);
  } catch (const cInputRejected_t& rejected) {
    if (failure != nullptr) *failure = rejected.failure;
  } catch (const std::bad_alloc&) {
    failureSet(failure, cReason_OutOfMemory);
  } catch (const std::exception&) {
    failureSet(failure, cReason_StructureUnreadable);
  }
  return nullptr;
}

void mdfReaderClose(cMdfReader_t* reader) {
  delete reader;
}

bool mdfReaderGetFileInfo(cMdfReader_t* reader, cFileInfo_t* info, cFailure_t* failure) {
  failureSet(failure, cReason_None);
  if (reader == nullptr || info == nullptr) {
    return false;
  }
  cFailure_t why{};
  try {
    reader->getFileInfo(info, &why);
  } catch (const std::bad_alloc&) {
    failureSet(&why, cReason_OutOfMemory);
  } catch (const std::exception& error) {
    // The fields keep what the caller preset, which the driver rejects.
    const mdf::IHeader* header = reader->reader->Header();
    failureSet(&why, cReason_HeaderIdentity,
               static_cast<uint64_t>(header != nullptr ? header->Index() : 0));
    failureSetDetail(&why, error.what());
  }
  if (why.reason != cReason_None) {
    if (failure != nullptr) *failure = why;
    return false;
  }
  return true;
}

cToolMetadata_t* mdfReaderGetToolMetadata(cMdfReader_t* reader) {
  if (reader == nullptr) {
    return nullptr;
  }
  try {
    return reader->getToolMetadata();
  } catch (const std::exception&) {
    return nullptr;
  }
}

cBusMsgIterator_t* mdfReaderGetIterator(cMdfReader_t* reader, const cContainerScratch_t* scratch,
                                        cFailure_t* failure, cSkippedGroups_t* skipped) {
  failureSet(failure, cReason_None);
  if (reader == nullptr) {
    return nullptr;
  }
  try {
    return reader->getIterator(scratch, skipped);
  } catch (const cInputRejected_t& rejected) {
    if (failure != nullptr) {
      *failure = rejected.failure;
    }
  } catch (const std::bad_alloc&) {
    failureSet(failure, cReason_OutOfMemory);
  } catch (const std::exception&) {
    failureSet(failure, cReason_DataUnreadable);
  }
  return nullptr;
}

/*
 * Default answers for optional header features. Setters ignore their input, and getters return
 * empty text, 0, an empty list or nullopt. Create functions return null, so callers must test the
 * result before using it.
 */
#include "mdf/iheader.h"

namespace mdf {

void IHeader::MeasurementUuid(const std::string&) {}

std::string IHeader::MeasurementUuid() const {
  return {};
}

void IHeader::RecorderUuid(const std::string&) {}

std::string IHeader::RecorderUuid() const {
  return {};
}

void IHeader::RecorderFileIndex(int64_t) {}

int64_t IHeader::RecorderFileIndex() const {
  return 0;
}

// Null means this header holds no metadata block, and the same holds for every Create function
// below.
IMetaData* IHeader::CreateMetaData() {
  return nullptr;
}

const IMetaData* IHeader::MetaData() const {
  return nullptr;
}

IAttachment* IHeader::CreateAttachment() {
  return nullptr;
}

std::vector<IAttachment*> IHeader::Attachments() const {
  return {};
}

IFileHistory* IHeader::CreateFileHistory() {
  return nullptr;
}

std::vector<IFileHistory*> IHeader::FileHistories() const {
  return {};
}

IEvent* IHeader::CreateEvent() {
  return nullptr;
}

std::vector<IEvent*> IHeader::Events() const {
  return {};
}

IChannelHierarchy* IHeader::CreateChannelHierarchy() {
  return nullptr;
}

std::vector<IChannelHierarchy*> IHeader::ChannelHierarchies() const {
  return {};
}

void IHeader::StartAngle(double) {}

// nullopt rather than 0.0, so that a missing start angle is told apart from a real angle of zero.
std::optional<double> IHeader::StartAngle() const {
  return std::nullopt;
}

void IHeader::StartDistance(double) {}

std::optional<double> IHeader::StartDistance() const {
  return std::nullopt;
}

}  // namespace mdf

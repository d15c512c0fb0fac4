/*
 * Each assignment of a SharedText first moves the shared string it held into a list, which keeps
 * that string alive, and then takes the new text.
 */
#include "mdf/sharedtext.h"

namespace mdf {

void SharedText::GiveUpShared(const std::shared_ptr<const std::string>& next) {
  // Reassigning the same shared string keeps nothing. A string given up twice back to back is
  // stored only once, so repeated assignment of one text does not grow the list.
  if (shared_ && shared_ != next) {
    if (!given_up_) {
      given_up_ = std::make_unique<std::vector<std::shared_ptr<const std::string>>>();
    }
    if (given_up_->empty() || given_up_->back() != shared_) {
      given_up_->push_back(std::move(shared_));
    }
  }
  shared_.reset();
}

SharedText& SharedText::operator=(const SharedText& other) {
  if (this != &other) {
    GiveUpShared(other.shared_);
    shared_ = other.shared_;
    own_ = other.own_;
    stands_at_ = other.stands_at_;
  }
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) {
  if (this != &other) {
    GiveUpShared(other.shared_);
    shared_ = std::move(other.shared_);
    own_ = std::move(other.own_);
    stands_at_ = other.stands_at_;
  }
  return *this;
}

SharedText& SharedText::operator=(std::string text) {
  GiveUpShared(nullptr);
  own_ = std::move(text);
  stands_at_ = 0;
  return *this;
}

}  // namespace mdf

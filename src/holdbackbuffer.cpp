#include "holdbackbuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lockedfilebuffer.h"

namespace mdf::detail {

namespace {
constexpr auto kInOut = std::ios_base::in | std::ios_base::out;

/// What failed, with the system's reason when the failing call left one.
std::string Reason(const char* what) {
  const int error = errno;
  return error != 0 ? std::string(what) + ". Error: " + std::strerror(error) : std::string(what);
}
}  // namespace

HoldBackBuffer::HoldBackBuffer(std::streambuf& file) : file_(file) {
  const auto position = file_.pubseekoff(0, std::ios_base::cur, kInOut);
  const auto end = file_.pubseekoff(0, std::ios_base::end, kInOut);
  if (position < 0 || end < 0) {
    throw std::runtime_error("Failed to get a stream position");
  }
  held_end_ = static_cast<int64_t>(end);
  position_ = static_cast<int64_t>(position);
}

bool HoldBackBuffer::FileToPosition() {
  if (!file_at_position_) {
    if (file_.pubseekpos(static_cast<std::streamoff>(position_), kInOut) < 0) {
      return false;
    }
    file_at_position_ = true;
  }
  return true;
}

HoldBackBuffer::pos_type HoldBackBuffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode /*which*/) {
  int64_t base = position_;
  bool file_there = file_at_position_ && offset == 0;
  if (dir == std::ios_base::beg) {
    base = 0;
    file_there = false;
  } else if (dir == std::ios_base::end) {
    const auto end = file_.pubseekoff(0, std::ios_base::end, kInOut);
    if (end < 0) {
      return pos_type(off_type(-1));
    }
    base = static_cast<int64_t>(end);
    file_there = offset == 0;
  }
  const int64_t next = base + static_cast<int64_t>(offset);
  if (next < 0) {
    return pos_type(off_type(-1));
  }
  file_at_position_ = file_there;
  position_ = next;
  return pos_type(static_cast<off_type>(position_));
}

HoldBackBuffer::pos_type HoldBackBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

std::streamsize HoldBackBuffer::xsputn(const char* src, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    if (position_ >= held_end_) {
      if (!FileToPosition()) {
        return done;
      }
      const std::streamsize wanted = count - done;
      const std::streamsize put = file_.sputn(src + done, wanted);
      if (put > 0) {
        position_ += put;
        done += put;
      }
      if (put != wanted) {
        file_at_position_ = false;  // where a short write leaves the file is not known
      }
      return done;
    }
    const auto held =
        static_cast<std::streamsize>(std::min<int64_t>(count - done, held_end_ - position_));
    // A write that goes on where the last one ended (the fields of one
    // block) joins it: one write to the file, in the same order.
    if (!patches_.empty() &&
        patches_.back().position + static_cast<int64_t>(patches_.back().bytes.size()) ==
            position_) {
      patches_.back().bytes.insert(patches_.back().bytes.end(), src + done, src + done + held);
    } else {
      patches_.push_back({position_, std::vector<char>(src + done, src + done + held)});
    }
    position_ += held;
    done += held;
    file_at_position_ = false;
  }
  return done;
}

HoldBackBuffer::int_type HoldBackBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize HoldBackBuffer::xsgetn(char* dest, std::streamsize count) {
  if (count <= 0 || !FileToPosition()) {
    return 0;
  }
  const std::streamsize got = file_.sgetn(dest, count);
  if (got <= 0) {
    file_at_position_ = false;
    return 0;
  }
  // Later writes cover earlier ones, as they would in the file.
  const int64_t first = position_;
  const int64_t last = position_ + got;
  for (const Patch& patch : patches_) {
    const int64_t from = std::max(first, patch.position);
    const int64_t to = std::min(last, patch.position + static_cast<int64_t>(patch.bytes.size()));
    for (int64_t at = from; at < to; ++at) {
      dest[at - first] = patch.bytes[static_cast<size_t>(at - patch.position)];
    }
  }
  position_ = last;
  return got;
}

HoldBackBuffer::int_type HoldBackBuffer::underflow() {
  char byte = 0;
  if (xsgetn(&byte, 1) != 1) {
    return traits_type::eof();
  }
  --position_;
  file_at_position_ = false;
  return traits_type::to_int_type(byte);
}

HoldBackBuffer::int_type HoldBackBuffer::uflow() {
  char byte = 0;
  return xsgetn(&byte, 1) == 1 ? traits_type::to_int_type(byte) : traits_type::eof();
}

int HoldBackBuffer::sync() {
  return file_.pubsync();
}

std::optional<std::vector<HoldBackBuffer::Patch>> HoldBackBuffer::ReadOverwritten() {
  std::vector<Patch> overwritten;
  overwritten.reserve(patches_.size());
  for (const Patch& patch : patches_) {
    std::vector<char> bytes(patch.bytes.size());
    const auto size = static_cast<std::streamsize>(bytes.size());
    if (file_.pubseekpos(static_cast<std::streamoff>(patch.position), kInOut) < 0 ||
        file_.sgetn(bytes.data(), size) != size) {
      return std::nullopt;
    }
    overwritten.push_back({patch.position, std::move(bytes)});
  }
  return overwritten;
}

bool HoldBackBuffer::WritePatches(const std::vector<Patch>& patches, size_t& done) {
  done = 0;
  for (const Patch& patch : patches) {
    ++done;
    const auto size = static_cast<std::streamsize>(patch.bytes.size());
    if (file_.pubseekpos(static_cast<std::streamoff>(patch.position), kInOut) < 0 ||
        file_.sputn(patch.bytes.data(), size) != size) {
      return false;
    }
  }
  return file_.pubsync() == 0;
}

void HoldBackBuffer::Commit() {
  file_at_position_ = false;
  // What was appended reaches the file before anything the file held links
  // it: a patch that fails then leaves no link to bytes that are not there.
  errno = 0;
  if (file_.pubsync() != 0) {
    throw std::runtime_error(Reason("Invalid number of bytes written"));
  }
  // A file that cannot be read (a write-only stream) is patched all the
  // same, in order, but what a failure wrote stays.
  std::optional<std::vector<Patch>> overwritten = ReadOverwritten();
  auto* locked = dynamic_cast<LockedFileBuffer*>(&file_);
  if (!overwritten && locked != nullptr && locked->Error() != 0) {
    // A file that failed to read is failing: nothing is patched that could
    // not be put back.
    throw std::runtime_error("Failed to read the bytes to write over. Error: " + locked->Failure());
  }
  errno = 0;
  size_t written = 0;
  if (!WritePatches(patches_, written)) {
    const std::string reason = Reason("Invalid number of bytes written");
    if (!overwritten) {
      file_as_it_was_ = false;
      throw std::runtime_error(reason + ". The bytes written over could not be read to put back");
    }
    file_as_it_was_ = PutBack(*overwritten, written);
    throw std::runtime_error(
        file_as_it_was_ ? reason : reason + ". The bytes written over could not all be put back");
  }
  patches_.clear();
  committed_over_ = std::move(overwritten);
}

bool HoldBackBuffer::Undo() {
  if (!committed_over_) {
    return false;
  }
  const std::vector<Patch> overwritten = std::move(*committed_over_);
  committed_over_.reset();
  return PutBack(overwritten, overwritten.size());
}

bool HoldBackBuffer::PutBack(const std::vector<Patch>& overwritten, size_t count) {
  // A file that refuses writes after a failure is let write again for this:
  // it dropped what it did not write, so only the old bytes are sent.
  if (auto* locked = dynamic_cast<LockedFileBuffer*>(&file_); locked != nullptr) {
    locked->ClearError();
  }
  const std::vector<Patch> undo(overwritten.rend() - static_cast<std::ptrdiff_t>(count),
                                overwritten.rend());
  file_at_position_ = false;
  size_t undone = 0;
  return WritePatches(undo, undone);
}

}  // namespace mdf::detail

// The buffered random-access file: one window of `capacity` bytes over the file, written back
// before it moves; the first I/O error sticks until Close, and no window moves over unsaved data.
#include "common/buf_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/files.h"
#include "common/platform_read_at.h"

namespace korvane {

std::unique_ptr<BufFile> BufFile::Init(uint32_t capacity) {
  if (capacity == 0) return nullptr;
  try {
    return std::make_unique<BufFile>(capacity);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

BufFile::BufFile(uint32_t capacity) : buffer_(new uint8_t[capacity]()), capacity_(capacity) {}

BufFile::~BufFile() {
  // A failed close leaves the file open; the second attempt releases it whatever happens.
  if (is_open_ && !Close() && is_open_) Close();
}

bool BufFile::Fail(Status status) {
  if (status.ok()) status = PlatformStatus(kErrGeneral, file_.name());
  if (error_.ok()) error_ = status;
  status_ = status;
  return false;
}

bool BufFile::Open(const std::string& name, OpenMode mode) { return OpenFile(name, mode, true); }

bool BufFile::OpenExisting(const std::string& name, OpenMode mode) {
  return OpenFile(name, mode, false);
}

bool BufFile::OpenFile(const std::string& name, OpenMode mode, bool make_missing) {
  if (is_open_ && !Close()) return false;
  if (mode == OpenMode::kCreate) {
    status_ = CreateRetry(name, &file_);
  } else {
    // A missing file is made empty first; the open itself tells that it is missing.
    status_ = OpenRetry(name, mode, &file_);
    if (make_missing && !status_.ok() && status_.os_error() == kErrFileNotFound) {
      status_ = WriteBlockAt(name, nullptr, 0, 0);
      if (!status_.ok()) return false;
      status_ = OpenRetry(name, mode, &file_);
    }
  }
  const bool ok = status_.ok();
  is_open_ = ok;
  pos_ = 0;
  buf_start_ = 0;
  valid_ = 0;
  dirty_ = false;
  error_ = Status();
  end_mark_ = 0;
  if (ok && file_.opened().known) {
    end_mark_ = static_cast<uint64_t>(file_.opened().size);  // what the open saw under its lock
  } else if (ok) {
    int64_t size = 0;
    status_ = FileSizeOf(file_, &size);
    if (!status_.ok()) {
      IgnoreStatus(PlatformClose(&file_),
                   "the open already failed; its status is what the caller sees");
      is_open_ = false;
      return false;
    }
    end_mark_ = static_cast<uint64_t>(size);
  }
  return ok;
}

bool BufFile::Close() {
  if (!is_open_) return true;
  if (error_.ok() && dirty_ && !FlushBuffer()) return false;  // stays open: a later Close ends it
  Status pending = error_;
  Status closed = PlatformClose(&file_);
  is_open_ = false;
  dirty_ = false;
  valid_ = 0;
  error_ = Status();
  if (!pending.ok()) {
    status_ = pending;  // data of this file was lost earlier: the close reports it
    return false;
  }
  status_ = closed;
  return closed.ok();
}

bool BufFile::Release(FileHandle* file) {
  if (!is_open_ || dirty_ || !error_.ok()) return false;
  *file = std::move(file_);
  is_open_ = false;
  valid_ = 0;
  status_ = Status();
  return true;
}

bool ReadExact(BufFile& f, void* destination, uint32_t count) {
  uint32_t got = 0;
  return f.Read(destination, count, &got) && got == count;
}

bool BufFile::Ready() {
  if (!is_open_) {
    status_ = PlatformStatus(kErrInvalidHandle, file_.name());
    return false;
  }
  if (!error_.ok()) {
    status_ = error_;
    return false;
  }
  return true;
}

bool BufFile::Seek(uint64_t p) {
  if (!Ready()) return false;
  uint64_t data_end = buf_start_ + valid_;
  if (p >= buf_start_ && p < data_end) {
    pos_ = p;  // inside the buffered data
    return true;
  }
  if (p >= buf_start_ && p + 1 < buf_start_ + capacity_ && p >= end_mark_ && data_end >= end_mark_) {
    // At or beyond the end of the data, inside the window whose file bytes are all loaded: the
    // bytes between the data and p are the gap a write there leaves, zeros.
    uint32_t grown = static_cast<uint32_t>(p - buf_start_);
    if (grown > valid_) {
      std::memset(buffer_.get() + valid_, 0, grown - valid_);
      valid_ = grown;
    }
    pos_ = p;
    return true;
  }
  if (dirty_ && valid_ >= 1 && !FlushBuffer()) return false;  // the window stays where it is
  buf_start_ = p;
  pos_ = p;
  valid_ = 0;
  return true;
}

bool BufFile::FillBuffer() {
  if (!Ready()) return false;
  if (dirty_ && !FlushBuffer()) return false;
  // One positioned read: at or beyond the end of the file it finds nothing, which tells the same
  // as asking for the size first.
  valid_ = 0;
  size_t got = 0;
  const Status status =
      PlatformReadAt(file_, buffer_.get(), capacity_, static_cast<int64_t>(buf_start_), &got);
  if (!status.ok()) return Fail(status);
  valid_ = static_cast<uint32_t>(got);
  // The file may have become shorter than we knew (another task cut it): its data ends here.
  if (valid_ < capacity_ && buf_start_ + valid_ < end_mark_) end_mark_ = buf_start_ + valid_;
  status_ = Status();
  return true;
}

bool BufFile::FlushBuffer() {
  if (!Ready()) return false;
  Status status = SeekFile(file_, static_cast<int64_t>(buf_start_));
  if (status.ok()) status = WriteRetry(file_, buffer_.get(), valid_);
  if (!status.ok()) return Fail(status);
  end_mark_ = std::max(end_mark_, buf_start_ + valid_);
  dirty_ = false;
  return true;
}

bool BufFile::Read(void* destination, uint32_t count, uint32_t* got) {
  *got = 0;
  auto* out = static_cast<uint8_t*>(destination);
  if (!Seek(pos_)) return false;
  while (*got < count) {
    if (valid_ == 0 && !FillBuffer()) return false;
    uint64_t offset = pos_ - buf_start_;
    uint32_t available = valid_ > offset ? static_cast<uint32_t>(valid_ - offset) : 0;
    if (available == 0) break;  // nothing more on disk
    uint32_t n = std::min(count - *got, available);
    std::memcpy(out + *got, buffer_.get() + offset, n);
    *got += n;
    if (!Seek(pos_ + n)) return false;
    if (pos_ >= end_mark_) break;
  }
  return true;
}

void BufFile::Write(const void* source, uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(source);
  uint32_t done = 0;
  if (!Seek(pos_)) return;
  while (done < count && Usable()) {
    uint32_t n = count - done;
    uint64_t offset = pos_ - buf_start_;
    if (pos_ >= end_mark_) {
      uint64_t want = std::min<uint64_t>(offset + n, capacity_);
      if (want > valid_) valid_ = static_cast<uint32_t>(want);
    }
    uint32_t room = valid_ > offset ? static_cast<uint32_t>(valid_ - offset) : 0;
    n = std::min(n, room);
    if (n > 0) {
      std::memcpy(buffer_.get() + offset, in + done, n);
      dirty_ = true;
      done += n;
    }
    if (!Seek(pos_ + n)) return;
    if (valid_ == 0 && done < count) {
      if (count - done < capacity_) {
        if (!FillBuffer()) return;  // keeps the file's bytes next to the new data
      } else {
        valid_ = capacity_;  // the whole window is about to be overwritten
      }
    }
  }
}

int64_t BufFile::Size() {
  if (!is_open_) {
    status_ = PlatformStatus(kErrInvalidHandle, file_.name());
    return -1;
  }
  int64_t size = 0;
  const Status status = FileSizeOf(file_, &size);
  if (!status.ok()) {
    status_ = status;
    return -1;
  }
  return size;
}

uint64_t BufFile::Position() const { return pos_; }

bool BufFile::Truncate() {
  if (!Ready()) return false;
  // Buffered bytes from the position on are cut off with the file.
  if (pos_ >= buf_start_ && pos_ - buf_start_ < valid_) valid_ = static_cast<uint32_t>(pos_ - buf_start_);
  if (dirty_ && !FlushBuffer()) return false;
  const Status status = TruncateFile(file_, static_cast<int64_t>(pos_));
  if (!status.ok()) return Fail(status);
  end_mark_ = pos_;
  return true;
}

}  // namespace korvane

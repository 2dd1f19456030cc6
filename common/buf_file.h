// A random-access file with one read-write buffer: nodelists, the index, message files, packets.
// The first I/O error sticks until Close, so a half-written file is never reported as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/platform.h"

namespace korvane {

constexpr uint32_t kBufFileDefaultCapacity = 65520;

class BufFile {
 public:
  // Allocates the buffer; nullptr when the memory cannot be had (or capacity is 0).
  static std::unique_ptr<BufFile> Init(uint32_t capacity);

  explicit BufFile(uint32_t capacity);  // prefer Init; a failed allocation throws here
  virtual ~BufFile();                   // closes the file if open
  BufFile(const BufFile&) = delete;
  BufFile& operator=(const BufFile&) = delete;

  // Opens (creating an empty file when none exists); closes a previous file first.
  virtual bool Open(const std::string& name, OpenMode mode);
  // The same for a file that must be there already: a missing one is not made, the open fails.
  bool OpenExisting(const std::string& name, OpenMode mode);
  // Flushes and closes. A failing flush fails and leaves the file open (the next Close or the
  // destructor ends it); an I/O error met earlier makes the close fail, and is cleared by it.
  virtual bool Close();
  // Hands the open file over to the caller, its lock with it, and forgets it without closing;
  // nothing written may be waiting in the buffer (false then, or when no file is open).
  bool Release(FileHandle* file);
  virtual bool Read(void* destination, uint32_t count, uint32_t* got);
  // Failures leave status() and error() set and the rest unwritten.
  virtual void Write(const void* source, uint32_t count);
  virtual bool Seek(uint64_t position);
  virtual bool FlushBuffer();
  virtual bool FillBuffer();
  virtual int64_t Size();           // size of the file on disk, -1 on error
  virtual uint64_t Position() const;
  // Cuts the file at the current position (buffered data beyond it is dropped).
  virtual bool Truncate();

  bool is_open() const { return is_open_; }
  int error() const { return error_.code(); }  // first I/O error since Open, 0 when none
  // The result of the last call that did I/O or refused to: what a failed Open, Read, Write,
  // Seek, Size or Close met (on Close the error met earlier, when one was).
  const Status& status() const { return status_; }
  uint32_t capacity() const { return capacity_; }
  FileHandle& handle() { return file_; }

 private:
  bool Fail(Status status);     // records the first error, sets status(); returns false
  bool Usable() const { return is_open_ && error_.ok(); }
  bool Ready();                 // Usable(); else sets status() and returns false
  bool OpenFile(const std::string& name, OpenMode mode, bool make_missing);

  FileHandle file_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t buf_start_ = 0;
  uint32_t capacity_ = 0;
  uint32_t valid_ = 0;
  uint64_t end_mark_ = 0;
  bool dirty_ = false;
  bool is_open_ = false;
  uint64_t pos_ = 0;
  Status error_;
  Status status_;
};

// Reads exactly `count` bytes at the position; false on an error or a short read.
bool ReadExact(BufFile& f, void* destination, uint32_t count);

}  // namespace korvane

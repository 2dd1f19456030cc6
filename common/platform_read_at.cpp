// Positioned reads on POSIX (pread), retried when a signal interrupts them and continued until
// the count is read or the file ends.
#include "common/platform_read_at.h"

#include <errno.h>
#include <unistd.h>

#include "common/platform_disk.h"

namespace korvane {

int PlatformReadAt(FileHandle& file, void* buffer, size_t count, int64_t position, size_t* got) {
  *got = 0;
  if (!file.IsOpen()) return kErrInvalidHandle;
  if (position < 0) return kErrInvalidParameter;
  auto* p = static_cast<char*>(buffer);
  while (*got < count) {
    ssize_t n = Disk().ReadAt(file.fd(), p + *got, count - *got,
                        static_cast<off_t>(position + static_cast<int64_t>(*got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToDos(errno);
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return kErrNone;
}

}  // namespace korvane

#include "bodysource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int MemorySource::Rewind() {
  offset_ = 0;
  return 0;
}

long MemorySource::Read(void* area, std::size_t size) {
  const std::size_t n = size < length_ - offset_ ? size : length_ - offset_;
  std::memcpy(area, data_ + offset_, n);
  offset_ += n;
  return static_cast<long>(n);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

int FileSource::Open(const char* path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  length_ = offset_ = 0;
  // Looked at before opening: opening a FIFO would wait for a writer.
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  fd_ = fd;
  length_ = st.st_size;
  return 0;
}

int FileSource::Rewind() {
  if (fd_ < 0) return kStatusBodySource;
  if (::lseek(fd_, 0, SEEK_SET) != 0) return kStatusBodySource;
  offset_ = 0;
  return 0;
}

long FileSource::Read(void* area, std::size_t size) {
  if (fd_ < 0) return kStatusBodySource;
  // Never past the length the file had when opened: a file that grew meanwhile
  // would otherwise send more than the announced Content-Length.
  const std::int64_t left = length_ - offset_;
  if (left <= 0) return 0;
  if (static_cast<std::int64_t>(size) > left) size = static_cast<std::size_t>(left);
  for (;;) {
    const ssize_t n = ::read(fd_, area, size);
    if (n < 0 && errno == EINTR) continue;
    // A file that ends early has lost bytes the request already announced.
    if (n <= 0) return kStatusBodySource;
    offset_ += n;
    return static_cast<long>(n);
  }
}

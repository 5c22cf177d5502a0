// Request bodies read in pieces. The HTTP client asks its source for the
// bytes of an upload as it sends them, so a large picture never has to be in
// memory whole; the length is known before the first byte, for the
// Content-Length that goes out ahead of the body.
#pragma once

#include <cstddef>
#include <cstdint>

// A body source that could not deliver: a read failed, or the source ended
// before the length it announced (a local file shrank, or changed so that
// its bytes are no longer the ones the request was named after). The request
// is cut off short of its announced length, so the server stores nothing.
inline constexpr int kStatusBodySource = -1020;

class BodySource {
 public:
  virtual ~BodySource() = default;

  // The exact number of bytes one pass delivers.
  virtual std::int64_t Length() const = 0;
  // Starts a pass at the first byte. Every pass delivers the same bytes, so a
  // source can be read once for a digest and again to send it, or sent again
  // from the start after a failed attempt. 0 or a negative status.
  [[nodiscard]] virtual int Rewind() = 0;
  // Up to size bytes of the pass into area: their number, 0 at the end of the
  // pass, or a negative status.
  [[nodiscard]] virtual long Read(void* area, std::size_t size) = 0;
};

// Bytes in memory; not owned.
class MemorySource final : public BodySource {
 public:
  MemorySource(const void* data, std::size_t length) : data_(static_cast<const char*>(data)), length_(length) {}
  std::int64_t Length() const override { return static_cast<std::int64_t>(length_); }
  int Rewind() override;
  long Read(void* area, std::size_t size) override;

 private:
  const char* data_;
  std::size_t length_;
  std::size_t offset_ = 0;
};

// A local file as it was when opened: its length then is the length of
// every pass, and a file that ends early fails the pass.
class FileSource final : public BodySource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // 0, or -1 with errno set (also for something that is not a regular file:
  // EISDIR or EINVAL).
  [[nodiscard]] int Open(const char* path);
  std::int64_t Length() const override { return length_; }
  int Rewind() override;
  long Read(void* area, std::size_t size) override;

 private:
  int fd_ = -1;
  std::int64_t length_ = 0;
  std::int64_t offset_ = 0;
};

// Reads one whole pass of source, from its first byte, handing it to
// piece(data, size) in pieces of at most kBodyPieceSize bytes (area holds
// that many); piece returns 0 to go on, or anything else to end the pass with
// that value. 0 after the whole pass, piece's value, the source's negative
// status, or kStatusBodySource when the pass ends short of Length().
inline constexpr std::size_t kBodyPieceSize = 256 * 1024;
template <class Piece>
[[nodiscard]] int ReadWholePass(BodySource& source, char* area, Piece piece);

template <class Piece>
int ReadWholePass(BodySource& source, char* area, Piece piece) {
  if (int st = source.Rewind(); st != 0) return st;
  std::int64_t left = source.Length();
  while (left > 0) {
    const std::size_t want = left < static_cast<std::int64_t>(kBodyPieceSize) ? static_cast<std::size_t>(left)
                                                                               : kBodyPieceSize;
    const long n = source.Read(area, want);
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return kStatusBodySource;
    if (int st = piece(static_cast<const char*>(area), static_cast<std::size_t>(n)); st != 0) return st;
    left -= n;
  }
  return 0;
}

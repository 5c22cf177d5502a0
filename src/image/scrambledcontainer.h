// The scrambled picture container: detection of its header, the keystream,
// and the two buffered inputs (libjpeg's data source and the readers' input)
// that unscramble it on the fly. Files without a container read unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "decodemessages.h"

inline constexpr std::size_t kContainerMaxKey = 128;

// Keystream state of one open file.
struct Scrambler {
  std::uint8_t key[kContainerMaxKey + 1] = {};
  std::size_t keyLen = 0;
  std::uint8_t stream[256] = {};
  bool built = false;
  std::uint8_t pos = 0;
};

// The 8-bit sum of the password's bytes, as stored in the header.
std::uint8_t PasswordCheck(const char* password);
// The 256-byte keystream of a key of keyLen >= 1 bytes.
void BuildKeystream(const std::uint8_t* key, std::size_t keyLen, std::uint8_t out[256]);
// XOR in place; the position runs on across calls.
void Unscramble(Scrambler& s, std::uint8_t* bytes, std::size_t count);

inline constexpr std::int64_t kNotContainer = 0;
inline constexpr std::int64_t kContainerRefused = -1;
// Examines the first block of a file. Returns the header length (> 0) and
// sets up s for a container, kNotContainer for any other file, or
// kContainerRefused when the password is missing or wrong.
std::int64_t DetectContainer(const std::uint8_t* block, std::size_t len, const char* password,
                             Scrambler& s);

// Raw file reads with the container peeled off.
class ScrambledContainer {
 public:
  ScrambledContainer(std::FILE* f, const char* password) : file_(f), password_(password) {}
  // Reads up to cap payload bytes. Returns the count (0 at the end) or -1
  // when the file is a container the password does not open.
  long Read(std::uint8_t* buf, std::size_t cap);
  // Whether any payload byte has been delivered yet.
  bool Started() const { return delivered_; }
  // An upper bound of the payload bytes not yet read.
  std::uint64_t BytesLeft() const;

 private:
  std::FILE* file_;
  const char* password_;
  bool first_ = true;
  bool container_ = false;
  bool delivered_ = false;
  std::uint64_t headerLeft_ = 0;  // header bytes still to drop
  std::uint64_t consumed_ = 0;    // raw bytes read so far
  Scrambler scrambler_;
};

// libjpeg data source over a ScrambledContainer, reading 16 KiB at a time.
struct JpegSource {
  jpeg_source_mgr pub;
  ScrambledContainer* file;
  DecodeMessages* msgs;
  JOCTET buffer[16384];
};
void AttachJpegSource(j_decompress_ptr cinfo, JpegSource& src, ScrambledContainer& file,
                      DecodeMessages& msgs);

// The readers' input: 4 KiB blocks; running out raises error 40.
class ReaderInput {
 public:
  ReaderInput(ScrambledContainer& file, DecodeMessages& msgs) : file_(file), msgs_(msgs) {}
  // Next byte, or -1 (error raised) at the end.
  int Byte() {
    if (pos_ == len_ && !Refill()) return -1;
    return buffer_[pos_++];
  }
  // Exactly n bytes, or false (error raised).
  bool Read(std::uint8_t* dst, std::size_t n);
  bool Skip(std::uint64_t n);
  // An upper bound of the bytes still to come; readers compare a header's
  // claims with it before allocating.
  std::uint64_t BytesLeft() const { return (len_ - pos_) + file_.BytesLeft(); }
  DecodeMessages& Messages() { return msgs_; }

 private:
  bool Refill();
  ScrambledContainer& file_;
  DecodeMessages& msgs_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint8_t buffer_[4096];
};

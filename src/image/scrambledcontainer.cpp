/*
 * Detects a scrambled container at the start of a file, builds a 256-byte keystream from the
 * password or from a key stored in the header, and XORs the payload with it as it is read.
 * ScrambledContainer::Read runs detection on its first block only, drops header bytes even when
 * they run into later blocks, and unscrambles the rest, with the keystream position carried across
 * calls in the Scrambler. Two buffered readers sit on top: a libjpeg source manager and
 * ReaderInput, both turning a refused password or an early end into a raised message.
 */
#include "scrambledcontainer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "hash.h"
#include "imagedecode.h"

namespace {

// Little-endian 32-bit read; the caller must make sure four bytes are readable.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

const char kMagic0[7] = {'K', 'V', 'E', 'N', 'C', '\n', '\0'};
const char kMagic1[7] = {'K', 'V', 'E', 'N', '1', '\n', '\0'};

// len must not exceed kContainerMaxKey, since key has only one spare byte for the terminator. pos
// restarts at 0 so the payload's first byte meets the keystream's first byte.
void SetKey(Scrambler& s, const std::uint8_t* key, std::size_t len) {
  std::memcpy(s.key, key, len);
  s.key[len] = 0;
  s.keyLen = len;
  BuildKeystream(s.key, s.keyLen, s.stream);
  s.built = true;
  s.pos = 0;
}

}  // namespace

// The sum wraps at 256, so "~~~" gives 378 - 256 = 122. The header field it is compared with is 32
// bits wide, so its upper three bytes must be zero to match.
std::uint8_t PasswordCheck(const char* password) {
  std::uint8_t sum = 0;
  for (const char* p = password; *p; ++p) sum = std::uint8_t(sum + std::uint8_t(*p));
  return sum;
}

// Cycles through the key for 128 table lookups, two output bytes each. After each full pass over
// the key, the rotation r grows by one and wraps from 7 back to 0. With a 3-byte key, lookups 0 to
// 2 use r = 0, lookups 3 to 5 use r = 1, and so on.
void BuildKeystream(const std::uint8_t* key, std::size_t keyLen, std::uint8_t out[256]) {
  if (keyLen == 0) {  // callers refuse empty keys; never read past one
    std::memset(out, 0, 256);
    return;
  }
  std::size_t i = 0;
  unsigned r = 0;
  for (int pair = 0; pair < 128; ++pair) {
    const unsigned c = key[i];
    const unsigned x = r == 0 ? c : ((c << r) | (c >> (8 - r))) & 0xFF;
    const std::uint32_t t = static_cast<std::uint32_t>(kStringHashTable[x]);
    out[2 * pair] = std::uint8_t(t & 0xFF);
    out[2 * pair + 1] = std::uint8_t((t >> 8) & 0xFF);
    if (++i == keyLen) {
      i = 0;
      if (++r == 7) r = 0;
    }
  }
}

// Because the position is a byte, the stream repeats every 256 bytes: starting at 250, ten bytes
// use positions 250 to 255 and then 0 to 3, leaving pos at 4.
void Unscramble(Scrambler& s, std::uint8_t* bytes, std::size_t count) {
  std::uint8_t pos = s.pos;  // wraps at 256 by itself
  for (std::size_t k = 0; k < count; ++k) bytes[k] ^= s.stream[pos++];
  s.pos = pos;
}

// Format 0 has a fixed 40-byte header and uses the password itself as the key. Format 1 keeps a
// scrambled key at offset 20 and two length-prefixed blocks after it. With keyLen 16, block2Len 0
// and extraLen 100, the header is 28 + 16 + 0 + 100 = 144 bytes.
std::int64_t DetectContainer(const std::uint8_t* block, std::size_t len, const char* password,
                             Scrambler& s) {
  if (len < 8) return kNotContainer;
  const bool v0 = std::memcmp(block, kMagic0, 7) == 0;
  const bool v1 = std::memcmp(block, kMagic1, 7) == 0;
  if (!v0 && !v1) return kNotContainer;
  // A recognized container without a password is refused instead of being passed through still
  // scrambled.
  if (password == nullptr) return kContainerRefused;
  const std::size_t pwLen = std::strlen(password);
  if (v0) {
    if (len < 40) return kNotContainer;
    if (Le32(block + 8) != PasswordCheck(password)) return kContainerRefused;
    // The keystream needs at least one key byte; a container cannot have been
    // made with an empty password, and a longer one would be ours to reject.
    if (pwLen == 0 || pwLen > kContainerMaxKey) return kContainerRefused;
    SetKey(s, reinterpret_cast<const std::uint8_t*>(password), pwLen);
    return 40;
  }
  if (len < 28) return kNotContainer;
  // The lengths are 64-bit, so the sums in the bounds checks cannot wrap.
  const std::uint64_t keyLen = Le32(block + 16);
  if (keyLen > kContainerMaxKey || keyLen + 28 > len) return kNotContainer;
  const std::uint64_t block2Len = Le32(block + 20 + keyLen);
  if (block2Len > 256 || keyLen + block2Len + 28 > len) return kNotContainer;
  // extraLen is not checked against len; Read drops any part of it that lies beyond this block.
  const std::uint64_t extraLen = Le32(block + 24 + keyLen + block2Len);
  if (pwLen == 0 || pwLen > kContainerMaxKey) return kContainerRefused;
  std::uint8_t stream[256];
  BuildKeystream(reinterpret_cast<const std::uint8_t*>(password), pwLen, stream);
  std::uint8_t content[kContainerMaxKey];
  std::size_t contentLen = 0;
  // keyLen <= 128 < 256, so the keystream does not wrap here.
  while (contentLen < keyLen) {
    const std::uint8_t b = block[20 + contentLen] ^ stream[contentLen];
    if (b == 0) break;
    content[contentLen++] = b;
  }
  // The password check comes before SetKey, so a wrong password leaves s untouched.
  if (Le32(block + 8) != PasswordCheck(password)) return kContainerRefused;
  if (contentLen == 0) return kContainerRefused;
  SetKey(s, content, contentLen);
  return std::int64_t(28 + keyLen + block2Len + extraLen);
}

long ScrambledContainer::Read(std::uint8_t* buf, std::size_t cap) {
  for (;;) {
    std::size_t n = std::fread(buf, 1, cap, file_);
    consumed_ += n;
    if (first_) {
      first_ = false;
      if (n == 0) return 0;
      const std::int64_t header = DetectContainer(buf, n, password_, scrambler_);
      if (header == kContainerRefused) return -1;
      if (header > 0) {
        container_ = true;
        headerLeft_ = std::uint64_t(header);
      }
    }
    if (n == 0) return 0;
    // Extra data may run past the first block; it is dropped wherever it ends.
    const std::size_t drop = std::size_t(std::min<std::uint64_t>(headerLeft_, n));
    headerLeft_ -= drop;
    if (drop == n) continue;
    if (drop) std::memmove(buf, buf + drop, n - drop);
    n -= drop;
    if (container_) Unscramble(scrambler_, buf, n);
    delivered_ = true;
    return long(n);
  }
}

// consumed_ counts raw bytes, header included, so the result is only an upper bound on the
// payload. When fstat fails, UINT64_MAX means no size check can reject the file.
std::uint64_t ScrambledContainer::BytesLeft() const {
  struct stat st;
  if (::fstat(::fileno(file_), &st) != 0 || st.st_size < 0) return UINT64_MAX;
  const std::uint64_t size = std::uint64_t(st.st_size);
  return size > consumed_ ? size - consumed_ : 0;
}

// --- libjpeg data source ---

namespace {

JpegSource& SourceOf(j_decompress_ptr cinfo) {
  return *reinterpret_cast<JpegSource*>(cinfo->src);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  JpegSource& src = SourceOf(cinfo);
  long n = src.file->Read(src.buffer, sizeof src.buffer);
  if (n < 0) {
    src.msgs->RaiseError(kMsgBadPassword);
    return FALSE;
  }
  // Before any payload byte arrives, the input counts as empty; after that, the file is treated as
  // cut off.
  if (n == 0) {
    if (!src.file->Started()) {
      src.msgs->RaiseError(kMsgInputEmpty);
      return FALSE;
    }
    // A cut-off file: let libjpeg finish with what it has.
    src.msgs->RaiseWarning(kMsgJpegEof);
    src.buffer[0] = 0xFF;
    src.buffer[1] = JPEG_EOI;
    n = 2;
  }
  src.pub.next_input_byte = src.buffer;
  src.pub.bytes_in_buffer = std::size_t(n);
  return TRUE;
}

// Crosses as many refills as the skip needs, subtracting each buffer it passes over.
void SkipInputData(j_decompress_ptr cinfo, long numBytes) {
  JpegSource& src = SourceOf(cinfo);
  if (numBytes <= 0) return;
  while (std::size_t(numBytes) > src.pub.bytes_in_buffer) {
    numBytes -= long(src.pub.bytes_in_buffer);
    const long before = src.msgs->pub.num_warnings;
    FillInputBuffer(cinfo);
    // At the end of the file the buffer holds the supplied end marker; keep it
    // rather than skipping it and asking again for each of a marker's bytes.
    if (src.msgs->pub.num_warnings != before && src.msgs->pub.msg_code == kMsgJpegEof) return;
  }
  src.pub.next_input_byte += numBytes;
  src.pub.bytes_in_buffer -= std::size_t(numBytes);
}

}  // namespace

// cinfo->src points at src.pub, and SourceOf casts that pointer back to the whole JpegSource. This
// relies on pub being its first member, and src must outlive the decompression.
void AttachJpegSource(j_decompress_ptr cinfo, JpegSource& src, ScrambledContainer& file,
                      DecodeMessages& msgs) {
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  src.pub.bytes_in_buffer = 0;
  src.pub.next_input_byte = nullptr;
  src.file = &file;
  src.msgs = &msgs;
  cinfo->src = &src.pub;
}

// --- reader input ---

bool ReaderInput::Refill() {
  const long n = file_.Read(buffer_, sizeof buffer_);
  if (n < 0) {
    msgs_.RaiseError(kMsgBadPassword);
    return false;
  }
  if (n == 0) {
    msgs_.RaiseError(kMsgInputEof);
    return false;
  }
  pos_ = 0;
  len_ = std::size_t(n);
  return true;
}

bool ReaderInput::Read(std::uint8_t* dst, std::size_t n) {
  while (n > 0) {
    // A buffer can be used up partway through a request, so a refill happens only once pos_
    // reaches len_, and the copy continues from the new block.
    if (pos_ == len_ && !Refill()) return false;
    const std::size_t k = std::min(n, len_ - pos_);
    std::memcpy(dst, buffer_ + pos_, k);
    pos_ += k;
    dst += k;
    n -= k;
  }
  return true;
}

bool ReaderInput::Skip(std::uint64_t n) {
  while (n > 0) {
    if (pos_ == len_ && !Refill()) return false;
    const std::size_t k = std::size_t(std::min<std::uint64_t>(n, len_ - pos_));
    pos_ += k;
    n -= k;
  }
  return true;
}

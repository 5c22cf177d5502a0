/*
 * Moves data objects between local files and S3 a piece at a time. For uploads, BodySource
 * wrappers sit over the plain source: EncryptingSource produces the stored encrypted form on
 * demand, and CheckedSource withholds the final piece unless the bytes still hash to the expected
 * name. For downloads, S3GetObjectInto feeds DataObjectSink through Begin and Write.
 * FetchDataObject then calls Finish, only after a 200, to check the SHA-1, flush the decryption
 * and rename the temporary file into place. The sink's destructor removes any temporary file still
 * left, so a failure leaves the target path as it was.
 */
#include "transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "fileobject.h"
#include "repokeys.h"
#include "strutil.h"

namespace {

constexpr std::size_t kBlock = 16;

// Final reinitialises sha, so the digest of a stream can be taken only once.
std::string HexDigest(Sha1Context& sha) {
  std::uint8_t digest[kSha1DigestSize];
  sha.Final(digest);
  return HexEncode(digest, sizeof digest);
}

// write may accept fewer bytes than asked, so this loops. EINTR retries, and a zero return counts
// as failure so the loop cannot spin.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The body of a data object on its way to a local file: hashed as stored,
// decrypted when it is encrypted, written under a temporary name.
class DataObjectSink final : public S3BodySink {
 public:
  DataObjectSink(const std::string& path, CipherRef cipher, bool expectEncrypted)
      : path_(path), cipher_(std::move(cipher)), expectEncrypted_(expectEncrypted) {
    sha_.Init();
  }
  // Discard closes and unlinks the temporary file unless Finish completed the rename; this is what
  // leaves path untouched after any failure.
  ~DataObjectSink() override { Discard(); }

  int Begin(const NameValueList& meta) override {
    marked_ = meta.Find(kEncryptionMetaKey) != nullptr;
    // An empty path only checks the object: writing_ stays false and Write only hashes.
    if (path_.empty()) return 0;
    // A payload is written encrypted whenever its name is: the marker alone
    // is metadata that a copy or a proxy may lose.
    if (marked_ || expectEncrypted_) {
      // Without a key the bytes are still hashed: damage is the first thing
      // to report, before a missing passphrase.
      if (!cipher_) return 0;
      if (decrypt_.Start(*cipher_) != kCipherOk) return kStatusNotDecryptable;
      decrypting_ = true;
    }
    writing_ = true;
    // mkostemp replaces the six X characters in place, so temp_ ends up holding the real name that
    // Finish and Discard use.
    temp_ = path_ + ".XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      // Cleared so Discard does not unlink the unfilled template name.
      temp_.clear();
      return kStatusLocalFileIo;
    }
    // umask can only be read by setting it, so it is set to 0 and restored at once. fchmod then
    // gives the file the mode a plain open would give, e.g. 0644 under a mask of 022, instead of
    // mkostemp's own mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0) return kStatusLocalFileIo;
    if (decrypting_) {
      // One piece plus two blocks of room, so an Update of at most kBodyPieceSize input bytes
      // fits.
      area_.reset(new (std::nothrow) std::uint8_t[kBodyPieceSize + 2 * kBlock]);
      if (!area_) return kStatusLocalFileIo;
    }
    return 0;
  }

  int Write(const char* data, std::size_t size) override {
    // The bytes are hashed as stored, before decryption, since Finish compares this digest with
    // the object's name.
    sha_.Update(data, size);
    if (!writing_) return 0;
    const auto* in = reinterpret_cast<const std::uint8_t*>(data);
    if (!decrypting_) return WriteAll(fd_, in, size) ? 0 : kStatusLocalFileIo;
    // The pieces a response arrives in are far smaller than the area, but
    // nothing promises that.
    while (size > 0) {
      // Splitting keeps each Update within area_. For example, a chunk of 3.5 pieces goes through
      // as three full pieces and a half.
      const std::size_t n = size < kBodyPieceSize ? size : kBodyPieceSize;
      std::size_t written = 0;
      if (decrypt_.Update(in, n, area_.get(), written) != kCipherOk) return kStatusNotDecryptable;
      if (!WriteAll(fd_, area_.get(), written)) return kStatusLocalFileIo;
      in += n;
      size -= n;
    }
    return 0;
  }

  // After a 200: the checks that need the whole object, then the output
  // under its own name.
  int Finish(std::string_view hash) {
    // A mismatch returns while fd_ is still open, and the destructor then closes and unlinks the
    // temporary file.
    if (!EqualsIgnoreCase(HexDigest(sha_), hash)) return kStatusDamaged;
    if (path_.empty()) return 200;
    // With a path, writing_ is false only when the object needed decryption and there was no
    // cipher.
    if (!writing_) return kStatusEncryptedNoKey;
    if (decrypting_) {
      std::uint8_t last[kBlock];
      std::size_t count = 0;
      if (decrypt_.Finish(last, count) != kCipherOk) return kStatusNotDecryptable;
      if (!WriteAll(fd_, last, count)) return kStatusLocalFileIo;
    }
    // fd_ is cleared first so Discard never closes the descriptor a second time, even when close
    // fails.
    const int fd = fd_;
    fd_ = -1;
    // fsync runs before the rename so the final name never points at unsynced data. close still
    // runs after a failed fsync, and both results count.
    bool ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp_.c_str(), path_.c_str()) != 0) return kStatusLocalFileIo;
    // The temporary name is gone after the rename, so clearing it stops Discard from unlinking
    // anything.
    temp_.clear();
    return 200;
  }

  bool Marked() const { return marked_; }
  bool Decrypting() const { return decrypting_; }

 private:
  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  std::string path_;
  CipherRef cipher_;
  bool expectEncrypted_;
  Sha1Context sha_{};
  PayloadDecryptStream decrypt_;
  std::unique_ptr<std::uint8_t[]> area_;
  std::string temp_;
  int fd_ = -1;
  bool marked_ = false;
  bool writing_ = false;
  bool decrypting_ = false;
};

}  // namespace

// ---- Sources ------------------------------------------------------------------

EncryptingSource::EncryptingSource(BodySource& plain, CipherRef cipher)
    : plain_(plain), cipher_(std::move(cipher)) {}

EncryptingSource::~EncryptingSource() = default;

// The stored length is derived from the plain length alone. Read enforces it by requiring the
// plain source to deliver exactly its declared length.
std::int64_t EncryptingSource::Length() const {
  return static_cast<std::int64_t>(PayloadCipher::OutputSizeFor(static_cast<std::size_t>(plain_.Length())));
}

// Must run before the first Read. It allocates the buffers only once, restarts the cipher stream
// and rewinds plain, so a retried pass produces the stored form again from its start.
int EncryptingSource::Rewind() {
  outLength_ = outUsed_ = 0;
  plainRead_ = 0;
  finished_ = false;
  if (!in_) in_.reset(new (std::nothrow) std::uint8_t[kBodyPieceSize]);
  if (!out_) out_.reset(new (std::nothrow) std::uint8_t[kBodyPieceSize + kBlock]);
  if (!in_ || !out_ || !cipher_) return kStatusBodySource;
  if (stream_.Start(*cipher_) != kCipherOk) return kStatusBodySource;
  return plain_.Rewind();
}

long EncryptingSource::Read(void* area, std::size_t size) {
  // Refills while the output is drained. A refill that yields no output bytes leaves outUsed_ ==
  // outLength_ and simply reads on.
  while (outUsed_ == outLength_) {
    if (finished_) return 0;
    outLength_ = outUsed_ = 0;
    const long n = plain_.Read(in_.get(), kBodyPieceSize);
    if (n < 0) return n;
    if (n == 0) {
      // The final block holds the count of the bytes before it: a plain
      // source that ended early would give a stored form of another length.
      if (plainRead_ != plain_.Length()) return kStatusBodySource;
      if (stream_.Finish(out_.get()) != kCipherOk) return kStatusBodySource;
      // Finish fills exactly one block, so outLength_ is set here.
      outLength_ = kBlock;
      finished_ = true;
      break;
    }
    plainRead_ += n;
    if (stream_.Update(in_.get(), static_cast<std::size_t>(n), out_.get(), outLength_) != kCipherOk)
      return kStatusBodySource;
  }
  // Copies the smaller of what was asked and what is left. For example, size 100 with 40 bytes
  // left returns 40, and the next call refills.
  const std::size_t n = size < outLength_ - outUsed_ ? size : outLength_ - outUsed_;
  std::memcpy(area, out_.get() + outUsed_, n);
  outUsed_ += n;
  return static_cast<long>(n);
}

// The digest restarts together with the inner source, so a retried pass is checked from its first
// byte.
int CheckedSource::Rewind() {
  sha_.Init();
  delivered_ = 0;
  return inner_.Rewind();
}

long CheckedSource::Read(void* area, std::size_t size) {
  const long n = inner_.Read(area, size);
  if (n <= 0) return n;
  sha_.Update(area, static_cast<std::size_t>(n));
  delivered_ += n;
  // The check runs once delivered_ reaches the declared length. Returning the error instead of n
  // withholds that final piece.
  if (delivered_ >= inner_.Length() && !EqualsIgnoreCase(HexDigest(sha_), hash_)) return kStatusBodySource;
  return n;
}

// A single piece-sized buffer serves the whole pass; on any failure the status is returned and
// *hash is left untouched.
int ContentHashOf(BodySource& source, std::string* hash) {
  std::unique_ptr<char[]> area(new (std::nothrow) char[kBodyPieceSize]);
  if (!area) return kStatusBodySource;
  Sha1Context sha;
  sha.Init();
  const int st = ReadWholePass(source, area.get(), [&](const char* data, std::size_t n) {
    sha.Update(data, n);
    return 0;
  });
  if (st != 0) return st;
  *hash = HexDigest(sha);
  return 0;
}

// ---- Downloads ----------------------------------------------------------------

int FetchDataObject(const S3Account& account, const CipherRef& cipher, std::string_view hash, bool expectEncrypted,
                    const std::string& path, FetchOutcome* outcome) {
  // Reset first, so early returns also leave a defined outcome.
  if (outcome != nullptr) *outcome = FetchOutcome{};
  std::string key;
  if (!MakeObjectKey(kDataPrefix, hash, key)) return kStatusTextTooLong;
  DataObjectSink sink(path, cipher, expectEncrypted);
  int status = S3GetObjectInto(account, key, &sink);
  // Only a 200 reaches Finish; any other request status is returned as it is.
  if (status == 200) status = sink.Finish(hash);
  if (outcome != nullptr) {
    outcome->marked = sink.Marked();
    // True only when the whole fetch succeeded, so a failed fetch never reports decrypted output.
    outcome->decrypted = status == 200 && sink.Decrypting();
  }
  return status;
}

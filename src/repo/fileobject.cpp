#include "fileobject.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "bodysource.h"
#include "fileutil.h"
#include "hmacsha1.h"
#include "filemanager.h"
#include "repokeys.h"
#include "s3requests.h"
#include "strutil.h"
#include "textlimit.h"
#include "transfer.h"

namespace {

struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

std::string ContentHash(std::string_view stored) {
  std::uint8_t digest[kSha1DigestSize];
  Sha1(stored.data(), stored.size(), digest);
  return HexEncode(digest, sizeof digest);
}

}  // namespace

bool MatchesContentHash(std::string_view stored, std::string_view hash) {
  return EqualsIgnoreCase(ContentHash(stored), hash);
}

// ---- Name records ---------------------------------------------------------

int NameRecord::SetPath(std::string_view folder, std::string_view localPath) {
  std::string path(folder);
  path.append("/").append(BaseName(localPath));
  if (!FitsTextField(path.size())) return kStatusTextTooLong;
  path_ = std::move(path);
  dirty_ = true;
  return 200;
}

void NameRecord::SetHash(std::string_view hash, int options) {
  hash_.assign(hash);
  options_ = options;
  dirty_ = true;
}

std::string NameRecord::FormKey(bool* encrypted) const {
  CipherRef cipher = owner_->Cipher();
  *encrypted = cipher && (options_ & kOptEncryptData) && (options_ & kOptEncryptName);
  std::string key;
  bool fits = *encrypted ? MakeEncNameRecordKey(EncryptPathHex(*cipher, path_), hash_, key)
                         : MakeNameRecordKey(path_, hash_, key);
  return fits ? key : std::string();
}

std::string NameRecord::Key() const {
  bool encrypted;
  return FormKey(&encrypted);
}

int NameRecord::WriteRecord() {
  bool encrypted;
  const std::string key = FormKey(&encrypted);
  // A path too long for its key is refused before anything is sent: a
  // shortened key would name some other picture.
  if (key.empty()) return kStatusTextTooLong;
  int status = S3PutObject(owner_->Account(), key, "a", encrypted);
  if (status == 200) {
    dirty_ = false;
    owner_->Dir().AddKey(key);
  }
  return status;
}

int NameRecord::CommitIfDirty() { return dirty_ ? WriteRecord() : 200; }

// ---- File objects ---------------------------------------------------------

FileObject::FileObject(FileManager* owner) : owner_(owner), record_(owner) {}

void FileObject::SetKind(int kind) {
  std::lock_guard guard(lock_);
  kind_ = kind == kFileKindMeta ? kFileKindMeta : kFileKindData;
}

void FileObject::SetOptions(int options) {
  std::lock_guard guard(lock_);
  options_ = options;
}

int FileObject::SetName(std::string_view name) {
  if (!FitsTextField(name.size())) return kStatusTextTooLong;
  std::lock_guard guard(lock_);
  name_.assign(name);
  return 200;
}

std::string FileObject::Name() {
  std::lock_guard guard(lock_);
  return name_;
}

bool FileObject::Decrypted() {
  std::lock_guard guard(lock_);
  return decrypted_;
}

bool FileObject::Dirty() {
  std::lock_guard guard(lock_);
  return dirty_;
}

std::string FileObject::KeyLocked() const {
  std::string key;
  if (!MakeObjectKey(kind_ == kFileKindMeta ? kMetaPrefix : kDataPrefix, name_, key)) key.clear();
  return key;
}

std::string FileObject::Key() {
  std::lock_guard guard(lock_);
  return KeyLocked();
}

void FileObject::SetData(std::string_view data) {
  std::lock_guard guard(lock_);
  local_.reset();
  data_.assign(data);
  hasPayload_ = true;
  (void)PrepareStoreLocked();
}

int FileObject::LoadLocal(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return kStatusNoLocalFile;
  if (!S_ISREG(st.st_mode)) return kStatusLocalFileIo;
  if (st.st_size > kMaxPictureBytes) return kStatusFileTooLarge;
  auto source = std::make_unique<FileSource>();
  if (source->Open(path.c_str()) != 0) return kStatusLocalFileIo;
  // Checked again on what was opened: the name may have been replaced.
  if (source->Length() > kMaxPictureBytes) return kStatusFileTooLarge;
  std::lock_guard guard(lock_);
  data_.clear();
  local_ = std::move(source);
  hasPayload_ = true;
  return PrepareStoreLocked();
}

int FileObject::PrepareStore() {
  std::lock_guard guard(lock_);
  return PrepareStoreLocked();
}

int FileObject::PrepareStoreLocked() {
  dirty_ = true;
  encrypted_.clear();
  storeEncrypted_ = false;
  CipherRef cipher = owner_->Cipher();
  storeCipher_ = cipher && (options_ & kOptEncryptData) ? cipher : nullptr;
  storeEncrypted_ = storeCipher_ != nullptr;
  std::string hash;
  if (local_) {
    // One pass for the name; the upload reads the file again, and the
    // content hash must be known before its request starts.
    int st = 0;
    if (storeEncrypted_) {
      EncryptingSource stored(*local_, storeCipher_);
      st = ContentHashOf(stored, &hash);
    } else {
      st = ContentHashOf(*local_, &hash);
    }
    if (st != 0) return kStatusLocalFileIo;
  } else {
    if (storeEncrypted_) encrypted_ = EncryptPayload(*storeCipher_, data_);
    hash = ContentHash(storeEncrypted_ ? encrypted_ : data_);
  }
  if (kind_ == kFileKindData) {
    name_ = std::move(hash);
    record_.SetHash(name_, options_);
  }
  return 200;
}

int FileObject::WriteLocal(const std::string& path) {
  std::string copy;
  if (int st = CopyOut(&copy); st != 200) return st;
  FilePtr f(std::fopen(path.c_str(), "wb"));
  if (!f) return kStatusLocalFileIo;
  if (std::fwrite(copy.data(), 1, copy.size(), f.get()) != copy.size()) return kStatusLocalFileIo;
  if (std::fclose(f.release()) != 0) return kStatusLocalFileIo;
  return 200;
}

int FileObject::CommitRemote() {
  std::lock_guard guard(lock_);
  const std::string key = KeyLocked();
  if (key.empty()) return kStatusTextTooLong;
  int status;
  if (local_) {
    // Read again while it is sent, through the encryption, and checked
    // against the name it was given: a file changed in between ends its
    // request short, and nothing is stored under a name that is not its
    // content's.
    std::unique_ptr<EncryptingSource> encrypting;
    BodySource* stored = local_.get();
    if (storeEncrypted_) {
      encrypting = std::make_unique<EncryptingSource>(*local_, storeCipher_);
      stored = encrypting.get();
    }
    if (kind_ == kFileKindData) {
      CheckedSource checked(*stored, name_);
      status = S3PutObjectFrom(owner_->Account(), key, &checked, storeEncrypted_);
    } else {
      status = S3PutObjectFrom(owner_->Account(), key, stored, storeEncrypted_);
    }
  } else {
    const std::string& stored = storeEncrypted_ ? encrypted_ : data_;
    status = S3PutObject(owner_->Account(), key, stored, storeEncrypted_);
  }
  if (status == 200) {
    dirty_ = false;
    owner_->Dir().AddKey(key);
    owner_->Log("CommitRemote %s: Success", key.c_str());
  } else {
    owner_->Log("CommitRemote %s: Failed with status %d", key.c_str(), status);
  }
  return status;
}

int FileObject::Commit() {
  if (kind_ != kFileKindData) return Dirty() ? CommitRemote() : 200;
  // A deletion of the last other record of this picture must neither remove
  // the data object under the record being written nor run in between.
  const std::string hash = Name();
  ListingCache& dir = owner_->Dir();
  dir.BeginStore(hash);
  int status = Dirty() ? CommitRemote() : 200;
  if (status == 200) status = record_.CommitIfDirty();
  dir.EndStore(hash);
  return status;
}

int FileObject::Retrieve() {
  // Held across the download: a second decode thread asking for the same
  // picture waits and then finds the payload instead of fetching it again.
  std::lock_guard guard(lock_);
  if (hasPayload_) return 200;
  const std::string key = KeyLocked();
  if (key.empty()) return kStatusTextTooLong;
  std::string body;
  bool marked = false;
  int status = S3GetObject(owner_->Account(), key, &body, &marked);
  if (status != 200) {
    owner_->Log("Retrieve %s: Failed with error %d", key.c_str(), status);
    return status;
  }
  // The key of a data object is the SHA-1 of its stored bytes, so whatever
  // came back is checked against it before anything else looks at it.
  if (kind_ == kFileKindData && !MatchesContentHash(body, name_)) {
    owner_->Log("Retrieve %s: damaged in storage or on the way", key.c_str());
    return kStatusDamaged;
  }
  // A payload is written encrypted whenever its name is. The marker alone is
  // metadata that a copy or a proxy may lose, and the ciphertext would then
  // be handed on as if it were the picture.
  if (!marked && kind_ == kFileKindData) marked = owner_->Dir().NamesEncrypted(name_);
  decrypted_ = false;
  CipherRef cipher = owner_->Cipher();
  std::string plain;
  if (marked && cipher && DecryptPayload(*cipher, body, &plain)) {
    data_ = std::move(plain);
    decrypted_ = true;
  } else {
    data_ = std::move(body);
  }
  hasPayload_ = true;
  owner_->Log("Retrieve %s: Success", key.c_str());
  return status;
}

int FileObject::RetrieveTo(const std::string& path) {
  std::lock_guard guard(lock_);
  if (hasPayload_) {
    // Written under a temporary name too: whoever waits for path must never
    // find half a picture there.
    const std::string temp = path + ".part";
    FilePtr f(std::fopen(temp.c_str(), "wb"));
    int status = f ? 200 : kStatusLocalFileIo;
    if (status == 200 && local_) {
      std::unique_ptr<char[]> area(new char[kBodyPieceSize]);
      status = ReadWholePass(*local_, area.get(), [&](const char* data, std::size_t n) {
        return std::fwrite(data, 1, n, f.get()) == n ? 0 : kStatusLocalFileIo;
      }) == 0 ? 200 : kStatusLocalFileIo;
    } else if (status == 200 && std::fwrite(data_.data(), 1, data_.size(), f.get()) != data_.size()) {
      status = kStatusLocalFileIo;
    }
    if (f && std::fclose(f.release()) != 0) status = kStatusLocalFileIo;
    if (status == 200 && std::rename(temp.c_str(), path.c_str()) != 0) status = kStatusLocalFileIo;
    if (status != 200) std::remove(temp.c_str());
    return status;
  }
  if (kind_ != kFileKindData) return kStatusNoLocalFile;
  const std::string key = KeyLocked();
  if (key.empty()) return kStatusTextTooLong;
  FetchOutcome outcome;
  const int status = FetchDataObject(owner_->Account(), owner_->Cipher(), name_,
                                     owner_->Dir().NamesEncrypted(name_), path, &outcome);
  if (status != 200) {
    owner_->Log("Retrieve %s: %s", key.c_str(),
                status == kStatusDamaged ? "damaged in storage or on the way"
                                         : ("Failed with error " + std::to_string(status)).c_str());
    return status;
  }
  decrypted_ = outcome.decrypted;
  // A picture of the usual size is kept for the next look at it; a large one
  // is fetched again rather than held.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_size <= kKeptPayloadBytes) {
    FilePtr f(std::fopen(path.c_str(), "rb"));
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    if (f && std::fread(data.data(), 1, data.size(), f.get()) == data.size()) {
      data_ = std::move(data);
      hasPayload_ = true;
    }
  }
  owner_->Log("Retrieve %s: Success", key.c_str());
  return status;
}

int FileObject::CopyOut(std::string* out) {
  std::lock_guard guard(lock_);
  if (!local_) {
    *out = data_;
    return 200;
  }
  // Asked for whole, so read whole: only callers that want it in memory
  // come here.
  std::string data;
  data.reserve(static_cast<std::size_t>(local_->Length()));
  std::unique_ptr<char[]> area(new char[kBodyPieceSize]);
  const int st = ReadWholePass(*local_, area.get(), [&](const char* piece, std::size_t n) {
    data.append(piece, n);
    return 0;
  });
  if (st != 0) return kStatusLocalFileIo;
  *out = std::move(data);
  return 200;
}

FileObject::~FileObject() = default;

void FileObject::AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }

void FileObject::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
}

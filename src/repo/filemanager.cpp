#include "filemanager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messagereflector.h"
#include "repokeys.h"
#include "textlimit.h"

FileManager::FileManager() : dir_(std::make_unique<ListingCache>(this)) {}

FileManager::~FileManager() {
  for (CacheNode& n : cache_) n.file->Release();
}

int FileManager::SetAccount(std::string_view bucket, std::string_view accessKey, std::string_view secretKey) {
  if (!FitsTextField(bucket.size()) || !FitsTextField(accessKey.size()) || !FitsTextField(secretKey.size()))
    return kStatusTextTooLong;
  std::lock_guard guard(configLock_);
  account_ = S3Account{std::string(bucket), std::string(accessKey), std::string(secretKey),
                       [this](const std::string& line) { Log("%s", line.c_str()); }};
  return 200;
}

S3Account FileManager::Account() const {
  std::lock_guard guard(configLock_);
  return account_;
}

void FileManager::SetPassphrase(std::string_view passphrase) {
  CipherRef cipher = passphrase.empty() ? nullptr : MakeRepoCipher(passphrase);
  std::lock_guard guard(configLock_);
  cipher_ = std::move(cipher);
}

CipherRef FileManager::Cipher() const {
  std::lock_guard guard(configLock_);
  return cipher_;
}

void FileManager::SetReflector(MessageReflector* reflector) {
  std::lock_guard guard(configLock_);
  reflector_ = reflector;
}

void FileManager::SetLogId(int logId) {
  std::lock_guard guard(configLock_);
  logId_ = logId;
}

void FileManager::ReflectMessage(MessageId message, MessageParam param, MessagePayload payload) {
  MessageReflector* reflector;
  {
    std::lock_guard guard(configLock_);
    reflector = reflector_;
  }
  if (reflector) reflector->Reflect(message, param, payload);
}

void FileManager::Log(const char* format, ...) {
  int id;
  MessageReflector* reflector;
  {
    std::lock_guard guard(configLock_);
    id = logId_;
    reflector = reflector_;
  }
  if (id <= 0 || !reflector) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  char* copy = strdup(line);
  if (!copy) return;
  // Nobody registered (or every window gone): nobody will free the copy.
  if (reflector->Reflect(static_cast<MessageId>(id), 0, reinterpret_cast<MessagePayload>(copy)) == 0) std::free(copy);
}

void FreeLogText(MessagePayload payload) { std::free(reinterpret_cast<char*>(payload)); }

int FileManager::Import(std::string_view folder, const std::string& localPath, int options, FileObject** out) {
  if (out) *out = nullptr;
  auto* file = new FileObject(this);
  file->SetOptions(options);
  int status = file->LoadLocal(localPath);
  if (status == 200) status = file->FileName().SetPath(folder, localPath);
  // A path whose record key would not fit, or would not read back as the
  // same path and hash, is refused before anything is uploaded: a picture
  // stored under a record nobody can list is lost all the same.
  if (status == 200) {
    const std::string key = file->FileName().Key();
    if (key.empty())
      status = kStatusTextTooLong;
    else if (ParseKey(key).hash != file->Name())
      status = kStatusNameNotStorable;
  }
  if (status != 200) {
    // The import dialog counts such a file as done and goes on; without this
    // line the user would never learn that the picture was not stored.
    Log("Import %s: Failed with error %d", localPath.c_str(), status);
    file->Release();
    return status;
  }
  Log("Import %s to %s as %s: Success", localPath.c_str(), file->FileName().Path().c_str(),
      file->Name().c_str());
  if (out)
    *out = file;
  else
    file->Release();
  return 200;
}

int FileManager::StoreMeta(std::string_view name, std::string_view text, int options) {
  auto* file = new FileObject(this);
  file->SetOptions(options);
  file->SetKind(kFileKindMeta);
  int status = file->SetName(name);
  if (status == 200) {
    std::string payload(text);
    payload.push_back('\0');
    file->SetData(payload);
    status = file->Commit();
  }
  file->Release();
  return status;
}

int FileManager::RetrieveMeta(std::string_view name, std::string* text) {
  text->clear();
  auto* file = new FileObject(this);
  file->SetKind(kFileKindMeta);
  int status = file->SetName(name);
  if (status == 200) status = file->Retrieve();
  if (S3Succeeded(status)) {
    file->CopyOut(text);
    if (!text->empty()) text->back() = '\0';
    status = 200;
  }
  file->Release();
  return status;
}

int FileManager::CreateBucket() {
  const S3Account account = Account();
  int status = S3CreateBucket(account);
  if (S3Succeeded(status))
    Log("Create Bucket %s: Success", account.bucket.c_str());
  else
    Log("Create Bucket %s: failed with error %d", account.bucket.c_str(), status);
  return status;
}

int FileManager::DeleteBucket() {
  const S3Account account = Account();
  int status = S3DeleteBucket(account);
  if (S3Succeeded(status))
    Log("Delete Bucket %s: Success", account.bucket.c_str());
  else
    Log("Delete Bucket %s: failed with error %d", account.bucket.c_str(), status);
  return status;
}

void FileManager::DestroyBucket() {
  int status;
  {
    ListingCache all(this);
    status = all.DestroyAll();
  }
  if (!S3Succeeded(status))
    Log("Destroy Bucket %s: failed with error %d", Account().bucket.c_str(), status);
  (void)DeleteBucket();  // logged there; a bucket with keys left fails and says so
}

FileObject* FileManager::GetCached(std::string_view name) {
  {
    std::lock_guard guard(cacheLock_);
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->name != name) continue;
      FileObject* f = it->file;
      cache_.splice(cache_.begin(), cache_, it);
      f->AddRef();
      return f;
    }
  }
  auto* file = new FileObject(this);
  // A name too long for any key leaves the object unnamed; its download then
  // fails with kStatusTextTooLong instead of fetching some other object.
  (void)file->SetName(name);
  FileObject* evicted = nullptr;
  {
    std::lock_guard guard(cacheLock_);
    file->AddRef();
    cache_.push_front(CacheNode{std::string(name), file});
    if (static_cast<int>(cache_.size()) > kFileCacheSize) {
      evicted = cache_.back().file;
      cache_.pop_back();
    }
  }
  // Destroying a file object frees its payload; no need to hold the lock.
  if (evicted) evicted->Release();
  return file;
}

#include "filemanager.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <random>
#include <set>
#include <thread>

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

namespace {

// The <Code> of an S3 error document, or empty.
std::string ServiceCodeOf(const std::string& body) {
  const auto open = body.find("<Code>");
  if (open == std::string::npos) return "";
  const auto close = body.find("</Code>", open + 6);
  if (close == std::string::npos || close - open > 134) return "";
  return body.substr(open + 6, close - open - 6);
}

std::string Unquoted(const std::string& etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') return etag.substr(1, etag.size() - 2);
  return etag;
}

}  // namespace

int CheckStoredTree(std::string_view body, bool marked, const PayloadCipher* cipher, std::string* text,
                    std::string* problem) {
  auto unreadable = [&](const char* why) {
    *problem = why;
    return kStatusTreeUnreadable;
  };
  std::string payload;
  if (marked) {
    if (!cipher) return unreadable("the folder tree is encrypted and no passphrase is set");
    if (!DecryptPayload(*cipher, body, &payload)) return unreadable("the folder tree does not decrypt with this passphrase");
  } else {
    payload.assign(body);
  }
  // Every tree is stored with a NUL after its last line; a reply that ends
  // without it was cut short, and its missing lines are folders. (Under a
  // wrong key whose last block happens to hold a count of 15, no padding
  // byte is left to check; this byte then gives the key away.)
  if (payload.empty() || payload.back() != '\0')
    return unreadable(marked ? "the folder tree does not decrypt with this passphrase"
                             : "the stored folder tree is cut short (it does not end in a NUL byte)");
  payload.resize(payload.find('\0'));
  for (unsigned char c : payload) {
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f)
      return unreadable(marked ? "the folder tree does not decrypt with this passphrase"
                               : "the stored folder tree is not text");
  }
  const FolderTreeRead read = ReadFolderTree(payload);
  if (!read.complete) {
    *problem = "the stored folder tree is damaged at line " + std::to_string(read.badLine);
    return kStatusTreeUnreadable;
  }
  *text = std::move(payload);
  return 200;
}

StoredTree FileManager::ReadStoredTree() {
  StoredTree out;
  std::string key;
  if (!MakeObjectKey(kMetaPrefix, kFoldersMetaName, key)) {
    out.status = kStatusTextTooLong;
    return out;
  }
  std::string body, etag;
  bool marked = false;
  const int status = S3GetObject(Account(), key, &body, &marked, &etag);
  if (status != 200) {
    out.status = status;
    if (status > 0) out.problem = ServiceCodeOf(body);
    Log("Retrieve %s: Failed with error %d", key.c_str(), status);
    return out;
  }
  const int checked = CheckStoredTree(body, marked, Cipher().get(), &out.text, &out.problem);
  if (checked != 200) {
    out.status = checked;
    Log("Retrieve %s: %s", key.c_str(), out.problem.c_str());
    return out;
  }
  out.status = 200;
  out.etag = std::move(etag);
  Log("Retrieve %s: Success", key.c_str());
  return out;
}

int FileManager::StoreFolderTree(const StoredTree& base, std::string_view mine, int options, StoredTree* stored) {
  if (!base.Clean()) return kStatusTreeUnreadable;
  std::string key;
  if (!MakeObjectKey(kMetaPrefix, kFoldersMetaName, key)) return kStatusTextTooLong;
  const std::vector<FolderNode> baseRoots = ReadFolderTree(base.status == 200 ? base.text : "").roots;
  const std::vector<FolderNode> mineRoots = ReadFolderTree(mine).roots;
  std::string want(mine);
  std::string etag = base.status == 200 ? base.etag : "";
  // RGW matches If-Match against the ETag without its quotes, other services
  // as sent; a refusal while the tree stayed the same says which one this is.
  bool quoted = false;
  thread_local std::minstd_rand jitter{std::random_device{}()};
  for (int attempt = 1; attempt <= kTreeWriteAttempts; ++attempt) {
    std::string payload = want;
    payload.push_back('\0');
    CipherRef cipher = Cipher();
    const bool encrypt = cipher && (options & kOptEncryptData);
    if (encrypt) payload = EncryptPayload(*cipher, payload);
    std::string newEtag;
    const int status =
        S3PutObjectIf(Account(), key, payload, encrypt, quoted ? etag : Unquoted(etag), &newEtag);
    if (status == 200) {
      Dir().AddKey(key);
      Log("CommitRemote %s: Success", key.c_str());
      if (stored) {
        stored->status = 200;
        stored->text = std::move(want);
        stored->etag = std::move(newEtag);
        stored->problem.clear();
      }
      return 200;
    }
    // RGW answers 500 to some of several conditional writes that meet at
    // once. Whether such a write landed or not, the write is conditional, so
    // reading again and trying again is safe either way.
    if (status != 412 && !(status >= 500 && status <= 599)) {
      Log("CommitRemote %s: Failed with status %d", key.c_str(), status);
      return status;
    }
    // Another writer stored a tree since ours was read: build on that one.
    std::this_thread::sleep_for(std::chrono::milliseconds(jitter() % (40u * static_cast<unsigned>(attempt))));
    StoredTree now = ReadStoredTree();
    if (!now.Clean()) {
      Log("CommitRemote %s: not stored, the tree stored meanwhile cannot be read", key.c_str());
      return now.status;
    }
    if (now.status == 200 && !etag.empty() && now.etag == etag) quoted = !quoted;
    std::vector<FolderNode> merged =
        MergeFolderTrees(baseRoots, mineRoots, ReadFolderTree(now.status == 200 ? now.text : "").roots);
    if (merged.empty()) merged.push_back(FolderNode{kRootFolder, {}});
    want = FormatFolderTree(merged);
    etag = now.status == 200 ? now.etag : "";
    if (now.status == 200 && want == now.text) {
      // What this writer wanted is already there.
      if (stored) *stored = std::move(now);
      return 200;
    }
  }
  Log("CommitRemote %s: Failed, the tree kept changing under %d attempts", key.c_str(), kTreeWriteAttempts);
  return kStatusTreeBusy;
}

namespace {

bool IsContentHash(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

int FileManager::SweepData(int* removed, int* kept) {
  *removed = *kept = 0;
  const S3Account account = Account();
  // A listing of its own, and only whole pages: a page cut short would drop
  // name records and make their pictures look unused.
  ListingCache fresh(this);
  const int listed = fresh.ReadDir([&account](const std::string& marker, std::string* body) {
    const int status = S3ListPage(account, marker, body);
    if (status == 200 && body->find("</ListBucketResult>") == std::string::npos) return kStatusListingCut;
    return status;
  });
  if (listed != 200) {
    Log("sweep: not done, the bucket could not be listed whole (error %d)", listed);
    return listed;
  }
  ListingFilter all;
  all.matchAll = true;
  all.keepOrder = true;
  FileList list;
  (void)fresh.GetDirList(list, all);
  // Whatever a record might name counts as named. A path with a ':' in it
  // (stored by older versions) puts the split too early, so the text after
  // the key's last ':' counts as well.
  std::set<std::string> named;
  std::vector<std::string> data;
  const std::string dataPrefix = std::string(kDataPrefix) + "/";
  for (const FileListEntry& e : list.entries) {
    if (e.key.compare(0, dataPrefix.size(), dataPrefix) == 0) {
      if (IsContentHash(std::string_view(e.key).substr(dataPrefix.size()))) data.push_back(e.key);
      continue;
    }
    if (!e.hash.empty()) named.insert(LowerAscii(e.hash));
    const std::size_t colon = e.key.rfind(':');
    if (colon != std::string::npos) named.insert(LowerAscii(std::string_view(e.key).substr(colon + 1)));
  }
  int result = 200;
  for (const std::string& key : data) {
    if (named.count(key.substr(dataPrefix.size()))) continue;
    bool gone = false;
    const int status = fresh.DeleteDataIfOld(account, key, &gone);
    if (!S3Succeeded(status)) {
      Log("sweep %s: Failed with error %d", key.c_str(), status);
      if (S3Succeeded(result)) result = status;
      ++*kept;
    } else if (gone) {
      Log("sweep %s: removed, no name record names it", key.c_str());
      ++*removed;
    } else {
      ++*kept;
    }
  }
  return result;
}

namespace {
// The largest stored picture fetched whole to try a passphrase on.
constexpr long long kPassphraseProbeMaxBytes = 16 << 20;
}  // namespace

PassphraseCheck FileManager::CheckPassphrase() {
  PassphraseCheck out;
  const CipherRef cipher = Cipher();
  const S3Account account = Account();
  std::string body;
  bool marked = false;
  std::string key;
  (void)MakeObjectKey(kMetaPrefix, kFoldersMetaName, key);
  const int treeStatus = S3GetObject(account, key, &body, &marked);
  if (treeStatus == 200 && marked) {
    out.evidence = "the folder tree";
    std::string text, problem;
    out.verdict = !cipher                                                              ? PassphraseCheck::kNoPassphrase
                  : CheckStoredTree(body, true, cipher.get(), &text, &problem) == 200 ? PassphraseCheck::kOpens
                                                                                       : PassphraseCheck::kDoesNotOpen;
    return out;
  }
  if (treeStatus != 200 && treeStatus != 404) {
    out.verdict = PassphraseCheck::kUnknown;
    out.status = treeStatus;
    return out;
  }
  ListingFilter all;
  all.matchAll = true;
  all.keepOrder = true;
  FileList list;
  (void)dir_->GetDirList(list, all);
  int encryptedNames = 0;
  // Browsing lists the name records only: the data objects are reached
  // through the hashes of plain ones.
  std::vector<std::string> data;
  for (const FileListEntry& e : list.entries) {
    if (e.encrypted && !e.hash.empty()) ++encryptedNames;
    std::string dataKey;
    if (!e.encrypted && !e.hash.empty() && data.size() < 8 && MakeObjectKey(kDataPrefix, e.hash, dataKey) &&
        std::find(data.begin(), data.end(), dataKey) == data.end())
      data.push_back(dataKey);
  }
  if (encryptedNames > 0) {
    out.evidence = "the encrypted names";
    out.verdict = !cipher                        ? PassphraseCheck::kNoPassphrase
                  : list.failed < encryptedNames ? PassphraseCheck::kOpens
                                                 : PassphraseCheck::kDoesNotOpen;
    return out;
  }
  // Only a data object's own response says whether it is encrypted; a few
  // are enough to find one in a repository that has any.
  for (std::size_t i = 0; i < data.size() && i < 8; ++i) {
    // The mark and the size first: a large picture is not fetched whole into
    // memory for this.
    long long size = -1;
    bool headMarked = false;
    if (S3HeadObject(account, data[i], &size, &headMarked) != 200 || !headMarked || size < 0 ||
        size > kPassphraseProbeMaxBytes)
      continue;
    const int status = S3GetObject(account, data[i], &body, &marked);
    if (status != 200 || !marked) continue;
    out.evidence = "a stored picture";
    std::string plain;
    out.verdict = !cipher                                 ? PassphraseCheck::kNoPassphrase
                  : DecryptPayload(*cipher, body, &plain) ? PassphraseCheck::kOpens
                                                          : PassphraseCheck::kDoesNotOpen;
    return out;
  }
  return out;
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

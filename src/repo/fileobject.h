// File objects: one object of the repository.
//
// Going up, a file object takes its payload from memory or from a local file,
// encrypts it when its options and a passphrase ask for it, names itself by
// the SHA-1 of the stored bytes (data objects), uploads itself and then writes
// its name record. A local file is never read whole: it is read once to hash
// its stored form and again while it is sent. Going down, it downloads its
// object, decrypts it when the object is marked encrypted and a passphrase is
// set, and hands the payload on, in memory or in pieces into a local file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "repocrypt.h"
#include "textlimit.h"

class FileManager;
class FileSource;

// Local file failures, apart from HTTP statuses and transport codes.
inline constexpr int kStatusNoLocalFile = -2001;
inline constexpr int kStatusLocalFileIo = -2002;
// A name record that would not read back as written: a plain record's path
// ends at its first ':', so such a path would list under a wrong name and
// hash and its picture could never be reached.
inline constexpr int kStatusNameNotStorable = -2003;

// What RetrieveTo keeps in memory of a payload for the next caller.
inline constexpr std::int64_t kKeptPayloadBytes = 16 << 20;

inline constexpr int kFileKindData = 1;  // "obj/" + content hash
inline constexpr int kFileKindMeta = 2;  // "meta/" + name

// A data object whose bytes are not the ones its content hash names:
// damaged in storage or on the way (a flipped byte, other bytes, a reply cut
// short).
inline constexpr int kStatusDamaged = -2103;

// Whether stored, the bytes of a data object as downloaded, are what the
// content hash in its key (40 hex digits, either letter case) names.
bool MatchesContentHash(std::string_view stored, std::string_view hash);

// The name record of a data object: "name/PATH:HASH", or "ename/HEX:HASH" when
// the path is encrypted. Owned by its file object.
class NameRecord {
 public:
  explicit NameRecord(FileManager* owner) : owner_(owner) {}

  // path <- folder + "/" + base name of the local file. kStatusTextTooLong
  // (path unchanged) when the path would not fit a text field.
  [[nodiscard]] int SetPath(std::string_view folder, std::string_view localPath);
  void SetHash(std::string_view hash, int options);

  // Writes the record. On 200 the record is clean and its key is in the
  // listing cache; otherwise it stays dirty so a later commit writes it again.
  [[nodiscard]] int WriteRecord();
  // WriteRecord when dirty, else 200 without a request.
  [[nodiscard]] int CommitIfDirty();

  const std::string& Path() const { return path_; }
  const std::string& Hash() const { return hash_; }
  bool Dirty() const { return dirty_; }
  // The key WriteRecord would write, or empty when it cannot be formed.
  std::string Key() const;

 private:
  // Empty when the key would not fit; encrypted tells which form it has.
  std::string FormKey(bool* encrypted) const;

  FileManager* owner_;
  std::string path_;
  std::string hash_;
  bool dirty_ = false;
  int options_ = 0;
};

// Reference counted: the file manager's cache and each user hold a reference;
// the last Release destroys it. Operations on one object are serialised by
// its own lock, so decode threads sharing a cached picture download it once.
class FileObject {
 public:
  explicit FileObject(FileManager* owner);
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  void SetKind(int kind);   // kFileKindData or kFileKindMeta
  void SetOptions(int options);  // kOptEncryptData | kOptEncryptName
  // The object's name: content hash of a data object, "folders" of the tree.
  [[nodiscard]] int SetName(std::string_view name);

  // Replaces the payload by a copy of data, then PrepareStore.
  void SetData(std::string_view data);
  // Takes a local file as payload (kept open, read when needed), then
  // PrepareStore. kStatusNoLocalFile, kStatusLocalFileIo (not a regular file,
  // or unreadable), kStatusFileTooLarge (over kMaxPictureBytes), or 200.
  [[nodiscard]] int LoadLocal(const std::string& path);
  // Builds the stored form (of a local file: only its hash, in one pass) and,
  // for a data object, the name and the record's hash. 200, or
  // kStatusLocalFileIo when a local file cannot be read.
  int PrepareStore();
  // Writes the plain payload to a local file: 200 or kStatusLocalFileIo.
  [[nodiscard]] int WriteLocal(const std::string& path);
  // Uploads the stored form.
  [[nodiscard]] int CommitRemote();
  // Uploads the stored form when it is new, then the name record of a data
  // object. The record is written only once its data object is stored, and
  // its failure is the result: a record without data shows a picture that
  // cannot be fetched, and data without a record is a picture nobody sees.
  [[nodiscard]] int Commit();
  // Downloads and decrypts; 200 at once when a payload is present already.
  // A data object must match its content hash (else kStatusDamaged, logged,
  // and no payload). It counts as encrypted when it is marked so or an
  // encrypted name record in the listing cache names it.
  [[nodiscard]] int Retrieve();
  // The plain payload of a data object into a local file, in pieces: from
  // memory when present, else downloaded, checked and decrypted on the way
  // (FetchDataObject; its statuses). path is written only when all of it
  // checked out. A payload of up to kKeptPayloadBytes is kept in memory
  // afterwards, for the next caller.
  [[nodiscard]] int RetrieveTo(const std::string& path);
  // A copy of the plain payload; 200, or kStatusLocalFileIo when it comes
  // from a local file that cannot be read.
  int CopyOut(std::string* out);

  void AddRef();
  void Release();

  std::string Name();
  int Kind() const { return kind_; }
  bool Decrypted();
  bool Dirty();
  NameRecord& FileName() { return record_; }
  // The key of the object itself: "obj/" + hash or "meta/" + name.
  std::string Key();

 private:
  ~FileObject();
  int PrepareStoreLocked();
  std::string KeyLocked() const;

  FileManager* owner_;
  std::mutex lock_;
  std::atomic<int> refs_{1};
  int kind_ = kFileKindData;
  int options_ = 0;
  std::string name_;
  bool hasPayload_ = false;
  std::string data_;
  std::string encrypted_;  // stored form when encrypted; else data_ is stored
  // The payload when it comes from a local file; data_ and encrypted_ stay
  // empty then.
  std::unique_ptr<FileSource> local_;
  CipherRef storeCipher_;  // the cipher the stored form was hashed with
  bool storeEncrypted_ = false;
  bool dirty_ = false;
  bool decrypted_ = false;
  NameRecord record_;
};

// Small ordered name-value tables for HTTP headers and S3 user metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct NameValue {
  std::string name;
  std::string value;
};

// Entries stay in insertion order and are found by a linear, case-sensitive
// scan: the tables hold a handful of headers, where hashing costs more than it
// saves. Names may repeat; Append never looks for an existing entry.
class NameValueList {
 public:
  NameValueList();
  ~NameValueList();
  NameValueList(const NameValueList&) = delete;
  NameValueList& operator=(const NameValueList&) = delete;

  NameValue* Append(std::string_view name, std::string_view value);
  NameValue* FindNode(std::string_view name) const;
  // The value of the first entry with that name, or nullptr.
  const char* Find(std::string_view name) const;
  // Replaces the value of the first entry with that name in place, or appends.
  NameValue* Set(std::string_view name, std::string_view value);
  // Deletes the last entry with that name; the table's last entry takes its
  // slot, so the order of the others changes.
  void Remove(std::string_view name);
  // Deletes every entry; the capacity stays.
  void Clear();
  // By name, as unsigned bytes; entries with equal names end in no set order.
  void Sort();

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  const char* NameAt(int32_t index) const;
  const char* ValueAt(int32_t index) const;
  NameValue* NodeAt(int32_t index) const;

 private:
  void Grow();

  std::unique_ptr<std::unique_ptr<NameValue>[]> nodes_;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// Request and response headers, plus what signing a request needs. The four
// fields keep the 1023-byte limit of the stored settings: a setter refuses
// longer text with kStatusTextTooLong and leaves the old value in place.
class HeaderList : public NameValueList {
 public:
  HeaderList();

  [[nodiscard]] int SetMethod(std::string_view method);
  [[nodiscard]] int SetAccessKeyId(std::string_view id);
  [[nodiscard]] int SetSecretKey(std::string_view key);
  // The request path with its query.
  [[nodiscard]] int SetResource(std::string_view resource);

  const std::string& Method() const { return method_; }
  const std::string& AccessKeyId() const { return accessKeyId_; }
  const std::string& SecretKey() const { return secretKey_; }
  const std::string& Resource() const { return resource_; }

  // Every entry as "name: value\n", in table order. Returns 0, or
  // kStatusTextTooLong when the text and its NUL need more than capacity bytes;
  // then out holds an empty string (when capacity allows even that).
  [[nodiscard]] int Render(char* out, std::size_t capacity) const;
  std::string Render() const;
  [[nodiscard]] int Sign();  // S3 request signature: s3sign.cpp in the s3 library

 private:
  std::string method_ = "GET";
  std::string accessKeyId_;
  std::string secretKey_;
  std::string resource_;
};

/*
 * Keeps name-value pairs as an array of owning pointers that doubles when full, and builds on it a
 * header table that also holds the request-signing fields. Find, Set and Remove all scan the array
 * linearly, and Set falls back to Append, which calls Grow when count reaches capacity. A node
 * pointer handed out stays valid across Grow, because only the owning pointers move, but Remove
 * and Clear destroy nodes. HeaderList renders its entries by index, and the buffer form of Render
 * copies the string form.
 */
#include "namevaluelist.h"

#include <algorithm>
#include <cstring>

#include "orbassert.h"
#include "textlimit.h"

// The list starts with one slot, so the first Append fills it and the second doubles the capacity
// to 2.
NameValueList::NameValueList()
    : nodes_(std::make_unique<std::unique_ptr<NameValue>[]>(1)), capacity_(1) {}

NameValueList::~NameValueList() = default;

void NameValueList::Grow() {
  // The assert keeps capacity_ * 2 inside int32_t; for example, a capacity of 4 becomes 8, and the
  // four owning pointers move across while the nodes stay where they are.
  ORB_ASSERT(capacity_ <= INT32_MAX / 2, "newsize > size");
  int32_t newSize = capacity_ * 2;
  auto grown = std::make_unique<std::unique_ptr<NameValue>[]>(newSize);
  for (int32_t i = 0; i < count_; ++i) grown[i] = std::move(nodes_[i]);
  nodes_ = std::move(grown);
  capacity_ = newSize;
}

NameValue* NameValueList::Append(std::string_view name, std::string_view value) {
  if (count_ == capacity_) Grow();
  auto node = std::make_unique<NameValue>();
  node->name.assign(name);
  node->value.assign(value);
  nodes_[count_] = std::move(node);
  return nodes_[count_++].get();
}

NameValue* NameValueList::FindNode(std::string_view name) const {
  for (int32_t i = 0; i < count_; ++i)
    if (nodes_[i]->name == name) return nodes_[i].get();
  return nullptr;
}

const char* NameValueList::Find(std::string_view name) const {
  const NameValue* node = FindNode(name);
  return node ? node->value.c_str() : nullptr;
}

NameValue* NameValueList::Set(std::string_view name, std::string_view value) {
  if (NameValue* node = FindNode(name)) {
    node->value.assign(value);
    return node;
  }
  return Append(name, value);
}

void NameValueList::Remove(std::string_view name) {
  // The scan runs from the end, so the last match is the one removed. For example, with A,B,C,D,
  // removing B moves D into its slot and gives A,D,C. A missing name changes nothing.
  for (int32_t i = count_ - 1; i >= 0; --i) {
    if (nodes_[i]->name != name) continue;
    nodes_[i].reset();
    if (i != count_ - 1) nodes_[i] = std::move(nodes_[count_ - 1]);
    --count_;
    return;
  }
}

void NameValueList::Clear() {
  // Each node is destroyed, but the nodes_ array and its capacity stay for reuse.
  for (int32_t i = 0; i < count_; ++i) nodes_[i].reset();
  count_ = 0;
}

void NameValueList::Sort() {
  // std::string compares char_traits<char>, which orders as unsigned bytes.
  std::sort(nodes_.get(), nodes_.get() + count_,
            [](const auto& a, const auto& b) { return a->name < b->name; });
}

NameValue* NameValueList::NodeAt(int32_t index) const {
  if (index < 0 || index >= count_) return nullptr;
  return nodes_[index].get();
}

const char* NameValueList::NameAt(int32_t index) const {
  const NameValue* node = NodeAt(index);
  return node ? node->name.c_str() : nullptr;
}

const char* NameValueList::ValueAt(int32_t index) const {
  const NameValue* node = NodeAt(index);
  return node ? node->value.c_str() : nullptr;
}

namespace {

int SetField(std::string* field, std::string_view text) {
  // FitsTextField sets the limit; on a refusal the field keeps its old text.
  if (!FitsTextField(text.size())) return kStatusTextTooLong;
  field->assign(text);
  return 0;
}

}  // namespace

HeaderList::HeaderList() = default;

int HeaderList::SetMethod(std::string_view method) { return SetField(&method_, method); }
int HeaderList::SetAccessKeyId(std::string_view id) { return SetField(&accessKeyId_, id); }
int HeaderList::SetSecretKey(std::string_view key) { return SetField(&secretKey_, key); }
int HeaderList::SetResource(std::string_view resource) {
  return SetField(&resource_, resource);
}

std::string HeaderList::Render() const {
  std::string text;
  for (int32_t i = 0; i < Count(); ++i) {
    const NameValue* node = NodeAt(i);
    text.append(node->name).append(": ").append(node->value).push_back('\n');
  }
  return text;
}

int HeaderList::Render(char* out, std::size_t capacity) const {
  std::string text = Render();
  // The comparison is >= because the NUL needs a byte too: a 10-byte text needs a capacity of 11.
  if (text.size() >= capacity) {
    if (capacity > 0) out[0] = '\0';
    return kStatusTextTooLong;
  }
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return 0;
}

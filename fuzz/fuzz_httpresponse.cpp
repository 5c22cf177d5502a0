// Feeds arbitrary bytes to the HTTP client's response reader as if they came
// from the connection, in blocks of a size taken from the first byte, so that
// lines and chunks are cut at every place.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "httpconnection.h"

namespace {

struct Feed {
  const uint8_t* data;
  size_t left;
  size_t block;
};

int FeedFill(LineBuffer* buf, void* fillData) {
  auto* feed = static_cast<Feed*>(fillData);
  size_t n = feed->left < feed->block ? feed->left : feed->block;
  if (n > static_cast<size_t>(buf->size)) n = static_cast<size_t>(buf->size);
  if (n == 0) return 0;
  std::memcpy(buf->start, feed->data, n);
  feed->data += n;
  feed->left -= n;
  return static_cast<int>(n);
}

struct Sink {
  ResponseHead* head;
  size_t bodyBytes = 0;
  uint8_t check = 0;
};

void Tap(LineBuffer* buf) {
  auto* sink = static_cast<Sink*>(buf->userData);
  if (sink->head->state != kResponseBody) __builtin_trap();  // the tap sees body bytes only
  if (buf->left <= 0 || buf->left > buf->size) __builtin_trap();
  // Touch every byte so that a block outside the receive area is caught.
  for (int32_t i = 0; i < buf->left; ++i) sink->check ^= static_cast<uint8_t>(buf->cur[i]);
  sink->bodyBytes += static_cast<size_t>(buf->left);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const size_t kBlocks[] = {1, 2, 3, 7, 64, 1000, 4096, 16384};
  Feed feed{data + 1, size - 1, kBlocks[data[0] % (sizeof kBlocks / sizeof kBlocks[0])]};

  HttpConnection http;
  ResponseHead head;
  head.Clear();
  Sink sink{&head};
  http.SetBlockTap(&Tap, &sink);
  LineBuffer* buf = http.Buffer();
  buf->Reset();
  buf->fill = &FeedFill;
  buf->fillData = &feed;

  int status = http.ReadResponse(&head, nullptr);
  if (status != head.status) __builtin_trap();
  if (head.state != kResponseDone && !(status < 0 && head.state == kResponseHeaders)) __builtin_trap();
  if (head.count < 0 || head.count > kResponseMaxHeaders) __builtin_trap();
  if (head.textUsed < 0 || head.textUsed >= kResponseTextSize) __builtin_trap();
  for (int i = 0; i < head.count; ++i) {
    const char* name = head.names[i];
    if (name < head.text || name >= head.text + kResponseTextSize) __builtin_trap();
    (void)std::strlen(name);
    if (head.values[i] != nullptr) (void)std::strlen(head.values[i]);
  }
  // Nothing more is delivered than arrived.
  if (sink.bodyBytes > size) __builtin_trap();
  (void)head.Find("location");
  return 0;
}

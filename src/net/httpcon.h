// HTTP/1.0 client: one request per connection over a TKVSocket.
//
// Typical use (the S3 layer):
//   THttpCon http;
//   http.SetBlockTap(CollectBody, this);     // sees every body block
//   http.Method = "PUT";
//   http.Body = data; http.BodyLength = n;   // optional raw body
//   THttpHdrIn hdrin; ClearHdrin(&hdrin);
//   http.RequestURL(url, nullptr, headerText, &hdrin, 300, 0, nullptr);
//   int status = hdrin.Status;               // HTTP status or a negative code
//
// Statuses: an HTTP status from the server, a negative socket code (see
// kvsocket.h, SocketErrorName), or kHttpUrlTooLong. A response that breaks
// off (closed mid-header, a body shorter than its Content-Length, broken
// chunk framing, a wait that timed out) ends with a negative code, never
// with the server's status.
#pragma once

#include <string>

#include "linebuffer.h"
#include "kvsocket.h"

// Progress of a request, kept in THttpHdrIn::State. The tap of the S3 layer
// keeps bytes only while the state is HS_BODY.
enum : int { HS_IDLE = -1, HS_HEADERS = 0, HS_DONE = 1, HS_BODY = 2, HS_SENDING = 3 };

// A URL (or a redirect's Location) of 1024 bytes or more, or a path that
// grows past 1023 bytes when its spaces become %20.
inline constexpr int kHttpUrlTooLong = -1001;

inline constexpr int kHdrMaxHeaders = 16;
inline constexpr int kHdrTextSize = 8192;

// The response's status and its first 16 header lines. The name and value
// pointers point into HeaderText, so the record is never copied.
struct THttpHdrIn {
  THttpHdrIn() = default;
  THttpHdrIn(const THttpHdrIn&) = delete;
  THttpHdrIn& operator=(const THttpHdrIn&) = delete;

  const char* HeaderName[kHdrMaxHeaders] = {};
  const char* HeaderValue[kHdrMaxHeaders] = {};  // null: the line had no value
  char HeaderText[kHdrTextSize] = {};
  int HeaderCount = 0;
  char* TextNext = HeaderText;
  int TextUsed = 0;
  int State = HS_IDLE;
  int Status = 0;   // 0 until an attempt was made
  int BytesIn = 0;  // every byte read in the last attempt, headers included
};

void ClearHdrin(THttpHdrIn* hdrin);
// The value of the first stored header of that name (letter case ignored)
// that has a value; null when there is none.
const char* FindHeader(const THttpHdrIn& hdrin, const char* name);

class THttpCon {
 public:
  THttpCon();
  THttpCon(const THttpCon&) = delete;
  THttpCon& operator=(const THttpCon&) = delete;

  // The request method; empty means GET, or POST when form data is given.
  // At most 1023 bytes (longer: kStatusTextTooLong before any connection).
  std::string Method;
  // A raw request body sent after the headers; not owned.
  const void* Body = nullptr;
  int BodyLength = 0;
  // Save the body to the save path whatever the status; else only for 200.
  int SaveOnError = 0;

  // Installs the block tap and its user data on the line buffer. The tap
  // sees the body bytes only (from HS_BODY on), de-chunked when the server
  // sent them chunked; it reads the block from buf->cur, buf->left.
  void SetBlockTap(LineBufferTap tap, void* userData);

  // The connection, for its TLS options (SetTlsOptions) and line buffer.
  TKVSocket& Socket() { return socket_; }
  LineBuffer* Buffer() { return socket_.Buffer(); }

  // Up to redirlimit + 1 attempts, following 301 and 302 with a Location.
  // Returns 1 when the last status is 200 or 304, or a redirect that the
  // limit stopped; else 0. hdrin (may be null only when redirlimit is 0)
  // gets the details; its Status the last attempt's status or code.
  // savePath, headerText and formData may be null. headerText follows the
  // request line, one header a line; a line ending in a bare LF is sent
  // ending in CR LF. formData is sent url-encoded as a POST.
  // timeout bounds every wait, connect and TLS handshake included.
  int RequestURL(const char* url, const char* savePath, const char* headerText, THttpHdrIn* hdrin,
                 int timeout, int redirlimit, const char* formData);
  // One attempt; returns the status or a negative code.
  int RequestOnce(const char* url, const char* savePath, const char* headerText, THttpHdrIn* hdrin,
                  int timeout, const char* formData);

  // Reads status line, headers and body from the line buffer as it stands
  // (the connection, or whatever feeds the buffer), then closes the socket.
  // Returns the status or a negative code. RequestOnce calls it after
  // sending; the fuzz target feeds it directly.
  int ReadResponse(THttpHdrIn* hdrin, const char* savePath);

 private:
  int SendRequest(const std::string& path, const char* headerText, const char* formData);
  int ReadHeaders(THttpHdrIn* hdrin, long long* contentLength, bool* chunked);
  int ReadBody(THttpHdrIn* hdrin, const char* savePath, long long contentLength, bool chunked);
  int ReadChunked();
  int EndOfStreamStatus();

  TKVSocket socket_;
};

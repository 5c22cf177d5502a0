// HTTP/1.1 client over a Socket. A connection whose response was framed
// (Content-Length or chunked) and did not ask to close is kept for the
// thread's next request to the same server (connectionpool.h).
//
// Typical use (the S3 layer):
//   HttpConnection http;
//   http.SetBlockTap(CollectBody, this);     // sees every body block
//   http.method = "PUT";
//   http.body = data; http.bodyLength = n;   // optional raw body
//   ResponseHead head; head.Clear();
//   http.RequestUrl(url, nullptr, headerText, &head, 300, 0, nullptr);
//   int status = head.status;               // HTTP status or a negative code
//
// Statuses: an HTTP status from the server, a negative socket code (see
// socket.h, SocketErrorName), kHttpUrlTooLong or kHttpNotHttp. A response that breaks
// off (closed mid-header, a body shorter than its Content-Length, broken
// chunk framing, a wait that timed out) ends with a negative code, never
// with the server's status.
#pragma once

#include <string>

#include "bodysource.h"
#include "linebuffer.h"
#include "socket.h"

// Progress of a request, kept in ResponseHead::state. The tap of the S3 layer
// keeps bytes only while the state is kResponseBody.
enum : int {
  kResponseIdle = -1,
  kResponseHeaders = 0,
  kResponseDone = 1,
  kResponseBody = 2,
  kResponseSending = 3,
};

// A URL (or a redirect's Location) of 1024 bytes or more, or a path that
// grows past 1023 bytes when its spaces become %20.
inline constexpr int kHttpUrlTooLong = -1001;
// The peer's answer is not HTTP: no "HTTP/1.x NNN" status line first, or a
// Content-Length that is not a decimal number of at most 18 digits.
inline constexpr int kHttpNotHttp = -1004;

inline constexpr int kResponseMaxHeaders = 16;
inline constexpr int kResponseTextSize = 8192;

// The response's status and its first 16 header lines. The name and value
// pointers point into text, so the record is never copied.
struct ResponseHead {
  ResponseHead() = default;
  ResponseHead(const ResponseHead&) = delete;
  ResponseHead& operator=(const ResponseHead&) = delete;

  const char* names[kResponseMaxHeaders] = {};
  const char* values[kResponseMaxHeaders] = {};  // null: the line had no value
  char text[kResponseTextSize] = {};
  int count = 0;
  char* textNext = text;
  int textUsed = 0;
  int state = kResponseIdle;
  int status = 0;   // 0 until an attempt was made
  int bytesIn = 0;  // every byte read in the last attempt, headers included

  void Clear();
  // The value of the first stored header of that name (letter case ignored)
  // that has a value; null when there is none.
  const char* Find(const char* name) const;
};

class HttpConnection {
 public:
  HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // The request method; empty means GET, or POST when form data is given.
  // At most 1023 bytes (longer: kStatusTextTooLong before any connection).
  std::string method;
  // A raw request body sent after the headers; not owned.
  const void* body = nullptr;
  int bodyLength = 0;
  // A body read in pieces while it is sent, from its first byte (it takes
  // the place of body). The caller sends its Length() as the Content-Length.
  // Not owned. A source that fails ends the attempt with its status.
  BodySource* bodySource = nullptr;
  // Save the body to the save path whatever the status; else only for 200.
  int saveOnError = 0;
  // Each attempt's overall budget (Socket::StartBudget): connect, request
  // and whole response within budgetSeconds plus the time their bytes take
  // at budgetBytesPerSecond. 0 seconds: only the timeout of each wait.
  int budgetSeconds = 0;
  long long budgetBytesPerSecond = 0;

  // Installs the block tap and its user data on the line buffer. The tap
  // sees the body bytes only (from kResponseBody on), de-chunked when the server
  // sent them chunked; it reads the block from buf->cur, buf->left.
  void SetBlockTap(LineBufferTap tap, void* userData);

  // The connection, for its TLS options (SetTlsOptions) and line buffer.
  Socket& Transport() { return socket_; }
  LineBuffer* Buffer() { return socket_.Buffer(); }

  // Up to redirlimit + 1 attempts, following 301 and 302 with a Location.
  // Returns 1 when the last status is 200 or 304, or a redirect that the
  // limit stopped; else 0. head (may be null only when redirlimit is 0)
  // gets the details; its status the last attempt's status or code.
  // savePath, headerText and formData may be null. headerText follows the
  // request line, one header a line; a line ending in a bare LF is sent
  // ending in CR LF. formData is sent url-encoded as a POST.
  // timeout bounds every wait, connect and TLS handshake included.
  int RequestUrl(const char* url, const char* savePath, const char* headerText, ResponseHead* head,
                 int timeout, int redirlimit, const char* formData);
  // One attempt; returns the status or a negative code.
  int RequestOnce(const char* url, const char* savePath, const char* headerText, ResponseHead* head,
                  int timeout, const char* formData);

  // Reads status line, headers and body from the line buffer as it stands
  // (the connection, or whatever feeds the buffer), then closes the socket
  // or, when the response allows and RequestOnce set a key, keeps it.
  // Returns the status or a negative code. RequestOnce calls it after
  // sending; the fuzz target feeds it directly.
  int ReadResponse(ResponseHead* head, const char* savePath);

 private:
  int SendRequest(const std::string& path, const char* headerText, const char* formData);
  int SendBody(BodySource& source);
  int ReadHeaders(ResponseHead* head, long long* contentLength, bool* chunked);
  int ReadBody(ResponseHead* head, const char* savePath, long long contentLength, bool chunked);
  int ReadChunked();
  int EndOfStreamStatus();
  int Exchange(const std::string& path, const char* headerText, const char* formData, ResponseHead* h,
               const char* savePath);
  long long DrainBody(long long contentLength);  // the body bytes read
  void FinishConnection(bool reusable, bool chunksComplete);

  Socket socket_;
  // Set by RequestOnce for the connection in use; empty: never kept.
  std::string poolKey_;
  std::string hostHeader_;  // "host[:port]", sent when the caller's headers have none
  // What the response said about the connection: HTTP/1.1 without
  // "Connection: close" keeps it, provided the body was framed and read to
  // exactly its end.
  bool keepAlive_ = false;
  bool bodyComplete_ = false;
};

#include "httpconnection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "connectionpool.h"
#include "url.h"
#include "strutil.h"
#include "textlimit.h"

namespace {

constexpr size_t kUrlMax = 1023;

// A header line that could never be stored (the text area holds 8192 bytes)
// is not a header a server we talk to would send; a longer one also comes
// out of the line buffer in pieces, and a piece must not pass for a header.
constexpr size_t kMaxHeaderLine = kResponseTextSize - 3;
// All header lines together. Lines past the sixteenth are dropped unread,
// so without a bound a peer could keep us reading headers forever.
constexpr long kMaxHeaderBytes = 64 * 1024;
// A chunk-size line: hex digits, perhaps an extension.
constexpr size_t kMaxChunkLine = 4096;
// 15 hex digits stay far below the long long limit.
constexpr int kMaxChunkDigits = 15;
// What is read and thrown away after a complete chunked body.
constexpr long kMaxDiscard = 64 * 1024;

// Bytes taken from the stream so far. Header limits count these rather than
// the text of the lines: a NUL early in a line hides the rest of it from
// strlen, and the limit would then let through thousands of times its size.
long long Consumed(const LineBuffer* lb) { return static_cast<long long>(lb->totalIn) - lb->left; }

void StoreHeader(ResponseHead* h, const char* line, size_t len) {
  if (h->count >= kResponseMaxHeaders) return;
  if (static_cast<size_t>(h->textUsed) + len + 2 >= static_cast<size_t>(kResponseTextSize)) return;
  char* text = h->textNext;
  std::memcpy(text, line, len + 1);
  char* value = nullptr;
  if (char* colon = std::strchr(text, ':'); colon != nullptr) {
    *colon = '\0';
    char* v = const_cast<char*>(SkipSpace(colon + 1));
    if (*v != '\0') value = v;
  }
  h->names[h->count] = text;
  h->values[h->count] = value;
  h->count++;
  h->textNext += len + 1;
  h->textUsed += static_cast<int>(len + 1);
}

// Content-Length and Transfer-Encoding are read from every header line, the
// dropped ones included: RGW's listings arrive chunked, and missing that
// would hand the chunk framing to the XML reader. False for a Content-Length
// that is not a plain decimal number of at most 18 digits: a body whose end
// we cannot tell must not pass for complete, and more digits would not fit.
bool NoteFraming(std::string_view line, long long* contentLength, bool* chunked) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view name = Trim(line.substr(0, colon));
  std::string_view value = Trim(line.substr(colon + 1));
  if (EqualsIgnoreCase(name, "transfer-encoding")) {
    // The last coding decides how the body is framed ("gzip, chunked").
    size_t comma = value.rfind(',');
    std::string_view last = Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
    *chunked = EqualsIgnoreCase(last, "chunked");
  } else if (EqualsIgnoreCase(name, "content-length")) {
    if (value.empty() || value.size() > 18) return false;
    long long n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    *contentLength = n;
  }
  return true;
}

// The status of a well-formed status line, "HTTP/1.x NNN" followed by the end
// of the line or a blank and a reason; -1 for any other line. Whatever else a
// peer sends first (a proxy's HTML page, an SSH banner) is not an answer to
// our request, however it goes on.
int StatusFromLine(const char* line) {
  if (std::strncmp(line, "HTTP/1.", 7) != 0) return -1;
  const char* p = line + 7;
  if (*p < '0' || *p > '9') return -1;
  ++p;
  if (*p != ' ') return -1;
  while (*p == ' ') ++p;
  int status = 0;
  for (int i = 0; i < 3; ++i, ++p) {
    if (*p < '0' || *p > '9') return -1;
    status = status * 10 + (*p - '0');
  }
  if (*p != '\0' && *p != ' ' && *p != '\t') return -1;
  return status >= 100 ? status : -1;
}

// Whether a line cut short could have been a status line: empty, or it
// agrees with "HTTP/1." as far as it goes.
bool CouldStartStatusLine(const char* partial) {
  const size_t n = std::min<size_t>(std::strlen(partial), 7);
  return std::strncmp(partial, "HTTP/1.", n) == 0;
}

// Only an HTTP/1.1 answer may leave the connection open for the next
// request; an HTTP/1.0 server closes it after the body.
bool IsHttp11StatusLine(const char* line) { return std::strncmp(line, "HTTP/1.1 ", 9) == 0; }

bool AsksToClose(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || !EqualsIgnoreCase(Trim(line.substr(0, colon)), "connection")) return false;
  std::string_view value = line.substr(colon + 1);
  for (size_t i = 0; i + 5 <= value.size(); ++i) {
    if (EqualsIgnoreCase(value.substr(i, 5), "close")) return true;
  }
  return false;
}

// True when the caller's header text has a line named name.
bool HasHeaderLine(const char* headerText, std::string_view name) {
  for (const char* p = headerText; p != nullptr && *p != '\0';) {
    const char* end = std::strchr(p, '\n');
    std::string_view line(p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p));
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsIgnoreCase(Trim(line.substr(0, colon)), name)) return true;
    p = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

void MakeParentFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0700);
}

// The number of hex digits parsed into size, or -1 for a line that is not a
// chunk size.
int ParseChunkSize(const char* line, long long* size) {
  const char* p = SkipSpace(line);
  long long n = 0;
  int digits = 0;
  for (; HexDigit(*p) >= 0; ++p) {
    if (++digits > kMaxChunkDigits) return -1;
    n = n * 16 + HexDigit(*p);
  }
  if (digits == 0) return -1;
  p = SkipSpace(p);
  if (*p != '\0' && *p != ';') return -1;
  *size = n;
  return digits;
}

}  // namespace

void ResponseHead::Clear() {
  count = 0;
  textUsed = 0;
  status = 0;
  bytesIn = 0;
  textNext = text;
  text[0] = '\0';
  state = kResponseIdle;
}

const char* ResponseHead::Find(const char* name) const {
  for (int i = 0; i < count; ++i)
    if (values[i] != nullptr && EqualsIgnoreCase(names[i], name)) return values[i];
  return nullptr;
}

HttpConnection::HttpConnection() = default;

void HttpConnection::SetBlockTap(LineBufferTap tap, void* userData) {
  Buffer()->tap = tap;
  Buffer()->userData = userData;
}

int HttpConnection::RequestUrl(const char* url, const char* savePath, const char* headerText,
                         ResponseHead* head, int timeout, int redirlimit, const char* formData) {
  if (redirlimit > 0 && head == nullptr) {
    std::fputs("httpcon: redirlimit>0 && hdrin==NULL\n", stderr);
    std::exit(1);
  }
  if (url == nullptr || std::strlen(url) > kUrlMax) {
    std::fputs("url len\n", stderr);
    return 0;
  }
  // Every request gets its one attempt: a negative limit must not turn into
  // "success" with nothing sent.
  if (redirlimit < 0) redirlimit = 0;
  std::string current = url;
  for (int i = 0; i <= redirlimit; ++i) {
    int status = RequestOnce(current.c_str(), savePath, headerText, head, timeout, formData);
    if (head != nullptr) head->status = status;
    if (status < 0) return 0;
    if (status == 200 || status == 304) return 1;
    if (head == nullptr || (status != 301 && status != 302)) return 0;
    const char* location = head->Find("location");
    if (location == nullptr) return 0;
    if (i < redirlimit) {
      if (std::strlen(location) > kUrlMax) {
        head->status = kHttpUrlTooLong;
        return 0;
      }
      current = location;
      head->Clear();
    }
  }
  return 1;
}

int HttpConnection::RequestOnce(const char* url, const char* savePath, const char* headerText,
                          ResponseHead* head, int timeout, const char* formData) {
  ResponseHead local;
  ResponseHead* h = head != nullptr ? head : &local;
  h->state = kResponseSending;
  if (url == nullptr || std::strlen(url) > kUrlMax) return kHttpUrlTooLong;
  if (!FitsTextField(method.size())) return kStatusTextTooLong;
  Buffer()->Reset();

  std::string host, path;
  int port = 0, scheme = 0;
  SplitUrl(url, -1, &host, &port, &path, &scheme);
  if (EscapeSpaces(&path) != 0) return kHttpUrlTooLong;
  // Any other scheme leaves the host empty, which Connect refuses.
  if (scheme != kSchemeHttp && scheme != kSchemeHttps) host.clear();

  socket_.Close();
  socket_.SetTls(scheme == kSchemeHttps);
  if (port > 0) socket_.SetDefaultPort(port);
  // Set before connecting: a peer that accepts and then says nothing must
  // not hold a worker in the TLS handshake for ever.
  socket_.SetTimeout(timeout);
  socket_.StartBudget(budgetSeconds, budgetBytesPerSecond);
  hostHeader_ = port > 0 ? host + ":" + std::to_string(port) : host;
  poolKey_ = host.empty() ? std::string() : ConnectionKey(socket_.Tls(), host, socket_.DefaultPort(), socket_.Options());

  if (!poolKey_.empty() && TakeParkedConnection(poolKey_, socket_)) {
    CountReuse();
    const int status = Exchange(path, headerText, formData, h, savePath);
    // The server may close a kept connection just as the request goes out.
    // When not one byte of the answer came, the caller has seen nothing and
    // the request goes once more on a new connection.
    if (status >= 0 || Buffer()->totalIn > 0) return status;
    CountResend();
    Buffer()->Reset();
    h->Clear();
    h->state = kResponseSending;
  }
  if (int st = socket_.Connect(host.c_str()); st != 0) return st;
  return Exchange(path, headerText, formData, h, savePath);
}

int HttpConnection::Exchange(const std::string& path, const char* headerText, const char* formData,
                             ResponseHead* h, const char* savePath) {
  if (int st = SendRequest(path, headerText, formData); st != 0) {
    socket_.Close();
    return st;
  }
  socket_.ArmQuickAck();
  return ReadResponse(h, savePath);
}

int HttpConnection::SendRequest(const std::string& path, const char* headerText, const char* formData) {
  const char* verb = !method.empty() ? method.c_str() : formData != nullptr ? "POST" : "GET";
  std::string requestText = std::string(verb) + " " + path + " HTTP/1.1\r\n";
  // HTTP/1.1 servers refuse a request without Host.
  if (!hostHeader_.empty() && !HasHeaderLine(headerText, "host")) requestText += "Host: " + hostHeader_ + "\r\n";
  // Without reuse the server need not keep the connection for us.
  if (!ConnectionReuse()) requestText += "Connection: close\r\n";
  // Header lines go out ending in CR LF whatever the caller wrote: RGW
  // answers 400 to lines that end in a bare LF.
  for (const char* p = headerText; p != nullptr && *p != '\0'; ++p) {
    if (*p == '\n' && (p == headerText || p[-1] != '\r')) requestText += '\r';
    requestText += *p;
  }
  size_t formLength = formData != nullptr ? std::strlen(formData) : 0;
  if (formData != nullptr) {
    requestText += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
    requestText += std::to_string(formLength);
    requestText += "\r\n";
  }
  requestText += "\r\n";
  if (requestText.size() > INT_MAX || formLength > INT_MAX) return kSocketFailSend;
  if (int st = socket_.Send(requestText.data(), static_cast<int>(requestText.size())); st != 0) return st;
  // A failed body send is not the answer: a server that refuses the request
  // early (403, 400) replies and closes while we are still sending, and that
  // reply is what the caller needs.
  if (bodySource != nullptr) return SendBody(*bodySource);
  if (body != nullptr && bodyLength > 0) (void)socket_.Send(body, bodyLength);
  if (formLength > 0) return socket_.Send(formData, static_cast<int>(formLength));
  return kSocketOk;
}

// The body a piece at a time, so that what an upload holds in memory is one
// piece whatever the size of the body.
int HttpConnection::SendBody(BodySource& source) {
  std::unique_ptr<char[]> area(new (std::nothrow) char[kBodyPieceSize]);
  if (!area) return kStatusBodySource;
  bool peerGone = false;
  const int st = ReadWholePass(source, area.get(), [&](const char* data, std::size_t n) {
    // As with a body in memory, a failed send is not the answer: the server
    // may have refused early and its reply is waiting; the rest of the body
    // is not read.
    if (!peerGone && socket_.Send(data, static_cast<int>(n)) != 0) peerGone = true;
    return peerGone ? 1 : 0;
  });
  return st < 0 ? st : kSocketOk;
}

int HttpConnection::ReadResponse(ResponseHead* head, const char* savePath) {
  ResponseHead local;
  ResponseHead* h = head != nullptr ? head : &local;
  LineBuffer* lb = Buffer();
  // The tap sees body bytes only; the status line and headers stay out.
  LineBufferTap tap = lb->tap;
  lb->tap = nullptr;

  h->state = kResponseHeaders;
  long long contentLength = -1;
  bool chunked = false;
  keepAlive_ = false;
  bodyComplete_ = false;
  int status = socket_.ReadLine();
  if (status == 0) {
    keepAlive_ = IsHttp11StatusLine(socket_.LastLine());
    status = StatusFromLine(socket_.LastLine());
    if (status < 0) {
      h->state = kResponseDone;
      status = kHttpNotHttp;
    } else {
      h->status = status;
      if (int st = ReadHeaders(h, &contentLength, &chunked); st != 0) {
        h->state = kResponseDone;
        status = st;
      }
    }
  } else if (status == kSocketFailGetLine && !CouldStartStatusLine(lb->lineStart)) {
    // Closed before the first line ended, and what came was not the start
    // of a status line either.
    status = kHttpNotHttp;
  }
  h->status = status;
  bool framedAndComplete = false;
  if (status > 0) {
    h->state = kResponseBody;
    lb->tap = tap;
    // These answers carry no body, whatever Content-Length says of the
    // entity they describe.
    bool bodyless = (status >= 100 && status < 200) || status == 204 || status == 304 ||
                    EqualsIgnoreCase(method, "HEAD");
    if (bodyless) {
      // On a kept connection the next answer follows at once: nothing to read.
      contentLength = keepAlive_ ? 0 : -1;
      chunked = false;
    }
    // A body that runs until the close leaves nothing to keep.
    if (contentLength < 0 && !chunked) keepAlive_ = false;
    status = ReadBody(h, savePath, contentLength, chunked);
    h->status = status;
    framedAndComplete = chunked && status > 0;
  }
  lb->tap = tap;

  FinishConnection(keepAlive_ && status > 0 && (framedAndComplete || bodyComplete_) && lb->left == 0 &&
                       !lb->timedOut,
                   framedAndComplete);
  h->bytesIn = lb->totalIn;
  // Without a status line the attempt ends where it stood, in kResponseHeaders.
  if (h->state != kResponseHeaders) h->state = kResponseDone;
  return status;
}

void HttpConnection::FinishConnection(bool reusable, bool chunksComplete) {
  if (reusable && !poolKey_.empty()) {
    ParkConnection(poolKey_, socket_);
    return;
  }
  // Whatever the peer still sends is not ours; reading it lets the peer
  // finish its send cleanly instead of seeing a reset. A server that keeps
  // the connection open (after the last chunk, or a body of the announced
  // length) sends nothing more and would hold us for the whole timeout.
  LineBuffer* lb = Buffer();
  if (!lb->timedOut && !chunksComplete && !keepAlive_ && socket_.IsOpen()) {
    char scratch[1024];
    int count = 0;
    for (long discarded = 0; discarded < kMaxDiscard; discarded += count) {
      if (socket_.Receive(scratch, sizeof scratch, &count) != 0 || count <= 0) break;
    }
  }
  socket_.Close();
}

int HttpConnection::ReadHeaders(ResponseHead* h, long long* contentLength, bool* chunked) {
  const long long start = Consumed(Buffer());
  for (;;) {
    if (int st = socket_.ReadLine(); st != 0) return st;
    const char* line = socket_.LastLine();
    size_t len = std::strlen(line);
    if (len == 0) return 0;
    if (len > kMaxHeaderLine || Consumed(Buffer()) - start > kMaxHeaderBytes) return kSocketFailGetLine;
    if (!NoteFraming(std::string_view(line, len), contentLength, chunked)) return kHttpNotHttp;
    if (AsksToClose(std::string_view(line, len))) keepAlive_ = false;
    StoreHeader(h, line, len);
  }
}

int HttpConnection::ReadBody(ResponseHead* h, const char* savePath, long long contentLength, bool chunked) {
  LineBuffer* lb = Buffer();
  int status = h->status;
  if (savePath != nullptr && *savePath != '\0' && (status == 200 || saveOnError)) {
    MakeParentFolders(savePath);
    // Only the user reads what we save; a failed open still reads the body.
    int fd = ::open(savePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) lb->SetSaveFile(fd);
  }

  int result = status;
  if (chunked) {
    if (int st = ReadChunked(); st != 0) result = st;
  } else {
    const long long body = DrainBody(contentLength);
    // The body runs until the peer closes; only a body that is provably
    // short is an error, never one longer than announced.
    if (contentLength >= 0 && body >= contentLength) {
      // complete, however the stream ended
    } else if (lb->timedOut) {
      result = kSocketTimedOut;
    } else if (int fill = socket_.LastFillStatus();
               contentLength >= 0 || (fill < 0 && fill != kSocketRecvClosed)) {
      result = EndOfStreamStatus();
    }
  }
  lb->CloseSaveFile();
  return result;
}

// Hands the body to the tap and the save file. On a connection that stays
// open the next response follows right after this one: exactly the announced
// length is read, never up to a close that does not come.
long long HttpConnection::DrainBody(long long contentLength) {
  LineBuffer* lb = Buffer();
  lb->PassOn();
  // Counted here rather than from the buffer's byte count, which stops at
  // 2 GiB: a body near that size would look short.
  long long have = lb->left;
  const bool untilClose = !keepAlive_ || contentLength < 0;
  while (untilClose || have < contentLength) {
    lb->cur += lb->left;
    lb->left = 0;
    // A fill passes the whole new block on; ending here leaves the body short.
    if (!lb->GetChar()) return have;
    lb->cur--;
    lb->left++;
    have += lb->left;
  }
  lb->cur += lb->left;
  lb->left = 0;
  bodyComplete_ = have == contentLength;
  return have;
}

// Why the stream ended early: a timeout, a failed receive, or a close.
int HttpConnection::EndOfStreamStatus() {
  if (Buffer()->timedOut) return kSocketTimedOut;
  int st = socket_.LastFillStatus();
  return st < 0 && st != kSocketTimedOut ? st : kSocketRecvClosed;
}

// Chunk data is handed to the tap and the save file straight from the
// receive area, a piece at a time, so the caller sees the same bytes as from
// a server that sends a plain body and closes. The framing never reaches them.
int HttpConnection::ReadChunked() {
  LineBuffer* lb = Buffer();
  const LineBufferTap tap = lb->tap;
  const int saveFd = lb->saveFd;
  lb->tap = nullptr;
  lb->saveFd = -1;
  auto deliver = [&](int32_t n) {
    const int32_t left = lb->left;
    lb->left = n;
    lb->tap = tap;
    lb->saveFd = saveFd;
    lb->PassOn();
    lb->tap = nullptr;
    lb->saveFd = -1;
    lb->cur += n;
    lb->left = left - n;
  };
  auto readLine = [&](size_t maxLength, int* st) -> const char* {
    *st = socket_.ReadLine();
    if (*st != 0) {
      *st = EndOfStreamStatus();
      return nullptr;
    }
    if (std::strlen(socket_.LastLine()) > maxLength) {
      *st = kSocketFailGetLine;
      return nullptr;
    }
    return socket_.LastLine();
  };

  int st = 0;
  for (;;) {
    const char* line = readLine(kMaxChunkLine, &st);
    long long size = 0;
    if (line == nullptr) break;
    if (ParseChunkSize(line, &size) < 0) {
      st = kSocketFailGetLine;
      break;
    }
    if (size == 0) {
      // Trailer lines up to the empty line; bounded like the headers.
      const long long start = Consumed(lb);
      while ((line = readLine(kMaxHeaderLine, &st)) != nullptr && *line != '\0') {
        if (Consumed(lb) - start > kMaxHeaderBytes) {
          st = kSocketFailGetLine;
          break;
        }
      }
      break;
    }
    while (size > 0) {
      if (lb->left <= 0) {
        if (!lb->GetChar()) {
          st = EndOfStreamStatus();
          break;
        }
        // Take the byte back: it belongs to the piece delivered below.
        lb->cur--;
        lb->left++;
      }
      int32_t n = size < lb->left ? static_cast<int32_t>(size) : lb->left;
      deliver(n);
      size -= n;
    }
    if (st != 0) break;
    // The CRLF after the data; anything else means the size lied.
    if ((line = readLine(0, &st)) == nullptr) break;
  }
  lb->tap = tap;
  lb->saveFd = saveFd;
  return st;
}

// One TCP client connection, plain or TLS, with fixed negative error codes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/ssl.h>

#include "linebuffer.h"
#include "winsockinit.h"

// Every socket operation returns 0 or one of these. The numbers travel up to
// the repository's log and its retry decisions, so they never change.
enum : int {
  SOCKET_OK = 0,
  SOCKET_NOT_CREATED = -1,
  SOCKET_FAIL_CREATE = -2,
  SOCKET_FAIL_HOST_LOOKUP = -3,
  SOCKET_FAIL_CONNECT = -4,
  SOCKET_FAIL_SEND = -5,
  SOCKET_BUFFER_NOT_CREATED = -6,
  SOCKET_HAD_TIMEOUT = -7,
  SOCKET_FAIL_GET_LINE = -8,
  SOCKET_SSL_NOT_INIT = -9,
  SOCKET_FAIL_SSL_CONNECT = -10,
  SOCKET_FAIL_SSL_WRITE = -11,
  SOCKET_FAIL_RECV = -12,
  SOCKET_RECV_CLOSED = -13,
  SOCKET_FAIL_SSL_RECV = -14,
  SOCKET_NOT_SUPPORTED = -15,
  SOCKET_WOULD_BLOCK = -16,
  SOCKET_RECV_BUFFER_EMPTY = -17,
  SOCKET_BLANK_HOSTNAME = -18,
};

// "ok", "socket_not_created", … ; "socket_unknown(%d)" outside the table.
std::string SocketErrorName(int code);

// A client connection. Connect() may be called any number of times; each
// call closes what was open. Every wait (connect, TLS handshake, each wait
// to send or to receive) lasts at most Timeout() seconds; 0 or less waits
// without limit. One thread uses a socket; Close() may come from another
// and makes a blocked call return within about two seconds.
class TKVSocket {
 public:
  TKVSocket();
  virtual ~TKVSocket();
  TKVSocket(const TKVSocket&) = delete;
  TKVSocket& operator=(const TKVSocket&) = delete;

  // TLS on sets the default port to 443, off to 80.
  void SetTls(bool on);
  bool Tls() const { return tls_; }
  // Used when the host text names no port (or names port 0).
  void SetDefaultPort(int port) { defaultPort_ = port; }
  int DefaultPort() const { return defaultPort_; }
  // Certificate checks for the next Connect; starts as DefaultTlsOptions().
  void SetTlsOptions(const TTlsOptions& options) { tlsOptions_ = options; }
  const TTlsOptions& TlsOptions() const { return tlsOptions_; }

  void SetTimeout(int seconds) { timeout_ = seconds; }
  int Timeout() const { return timeout_; }

  // host, host:port, host: port or host:service (a TCP service name). A
  // dotted IPv4 address is used as it is. With TLS the host name goes out as
  // SNI and, when verifying, must match the certificate.
  [[nodiscard]] int Connect(const char* host);
  // Sends all length bytes or fails.
  [[nodiscard]] int Send(const void* bytes, int length);
  [[nodiscard]] int SendText(const char* text);
  // One receive of at most size bytes; count gets the number received.
  // SOCKET_RECV_CLOSED when the peer has ended the stream.
  [[nodiscard]] int Receive(void* area, int size, int* count);
  // True when data can be read now or arrives within the given seconds.
  bool WaitReadable(int seconds);

  // One line through the line buffer; LastLine() shows it afterwards.
  [[nodiscard]] int ReadLine();
  const char* LastLine() const { return lastLine_; }
  // The line buffer fed by this socket: reset, rewind, pass on, drain, the
  // block tap, the save file and the received-byte count live there.
  LineBuffer* Buffer() { return buf_; }
  // The code of the receive that last ended the line buffer's stream:
  // SOCKET_RECV_CLOSED for a clean end, a failure or SOCKET_HAD_TIMEOUT.
  int LastFillStatus() const { return lastFillStatus_; }

  bool IsOpen() const { return fd_.load() >= 0; }

  // Shuts the TLS session down and closes the connection; always 0.
  virtual int Close();

 private:
  static int FillFromSocket(LineBuffer* buf, void* self);
  int ConnectTcp(int port, unsigned long address);
  int Handshake(const std::string& hostName);
  int ReceiveLocked(void* area, int size, int* count);
  int SendLocked(const char* p, int length);

  struct SslFree {
    void operator()(SSL* p) const noexcept { SSL_free(p); }
  };

  LineBuffer* buf_;
  std::atomic<int> fd_{-1};
  std::unique_ptr<SSL, SslFree> ssl_;
  bool sslBroken_ = false;  // a fatal TLS error forbids SSL_shutdown
  std::mutex ioLock_;  // every call on the connection
  std::mutex closeLock_;
  bool tls_ = false;
  int defaultPort_ = 80;
  TTlsOptions tlsOptions_;
  int timeout_ = 120;
  const char* lastLine_ = nullptr;
  int lastFillStatus_ = 0;
};

// One TCP client connection, plain or TLS, with fixed negative error codes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/ssl.h>

#include "linebuffer.h"
#include "network.h"

// Every socket operation returns 0 or one of these. The numbers travel up to
// the repository's log and its retry decisions, so they never change.
enum : int {
  kSocketOk = 0,
  kSocketNotCreated = -1,
  kSocketFailCreate = -2,
  kSocketFailHostLookup = -3,
  kSocketFailConnect = -4,
  kSocketFailSend = -5,
  kSocketBufferNotCreated = -6,
  kSocketTimedOut = -7,
  kSocketFailGetLine = -8,
  kSocketTlsNotInit = -9,
  kSocketFailTlsConnect = -10,
  kSocketFailTlsWrite = -11,
  kSocketFailRecv = -12,
  kSocketRecvClosed = -13,
  kSocketFailTlsRecv = -14,
  kSocketNotSupported = -15,
  kSocketWouldBlock = -16,
  kSocketRecvBufferEmpty = -17,
  kSocketBlankHostname = -18,
};

// "ok", "socket_not_created", … ; "socket_unknown(%d)" outside the table.
std::string SocketErrorName(int code);

// Why the TLS handshake that failed last in this process (with
// kSocketFailTlsConnect) failed, as OpenSSL puts it: the certificate check's
// verdict ("unable to get local issuer certificate", "hostname mismatch",
// "certificate has expired", ...) or the library's reason. Empty before any.
std::string LastTlsFailure();
// Why the last TCP connect (kSocketFailConnect) failed, in the system's
// words and lower case: "connection refused", "no route to host". Empty
// before any, and when the port itself was unusable.
std::string LastConnectFailure();

// A client connection. Connect() may be called any number of times; each
// call closes what was open. Every wait (connect, TLS handshake, each wait
// to send or to receive) lasts at most Timeout() seconds; 0 or less waits
// without limit. A budget (StartBudget) bounds them all together. One thread uses a socket; Close() may come from another
// and makes a blocked call return within about two seconds.
class Socket {
 public:
  Socket();
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // TLS on sets the default port to 443, off to 80.
  void SetTls(bool on);
  bool Tls() const { return tls_; }
  // Used when the host text names no port (or names port 0).
  void SetDefaultPort(int port) { defaultPort_ = port; }
  int DefaultPort() const { return defaultPort_; }
  // Certificate checks for the next Connect; starts as DefaultTlsOptions().
  void SetTlsOptions(const TlsOptions& options) { tlsOptions_ = options; }
  const TlsOptions& Options() const { return tlsOptions_; }

  void SetTimeout(int seconds) { timeout_ = seconds; }
  int Timeout() const { return timeout_; }
  // An overall limit from now on, over every wait and transfer together:
  // baseSeconds plus the time the bytes moved so far (sent and received)
  // take at bytesPerSecond. A peer that trickles or stalls is cut off then,
  // one that keeps up never. baseSeconds 0 or less: no limit but Timeout().
  // Once it is used up, calls end with kSocketTimedOut.
  void StartBudget(int baseSeconds, long long bytesPerSecond);

  // host, host:port, host: port or host:service (a TCP service name). A
  // dotted IPv4 address is used as it is. With TLS the host name goes out as
  // SNI and, when verifying, must match the certificate.
  [[nodiscard]] int Connect(const char* host);
  // Sends all length bytes or fails.
  [[nodiscard]] int Send(const void* bytes, int length);
  [[nodiscard]] int SendText(const char* text);
  // One receive of at most size bytes; count gets the number received.
  // kSocketRecvClosed when the peer has ended the stream.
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
  // kSocketRecvClosed for a clean end, a failure or kSocketTimedOut.
  int LastFillStatus() const { return lastFillStatus_; }

  bool IsOpen() const { return fd_.load() >= 0; }

  // Asks the kernel to acknowledge at once what arrives next instead of
  // waiting for data to ride along: a server that writes its answer in
  // pieces without TCP_NODELAY otherwise waits for our delayed ACK (~40 ms)
  // before its next piece. The kernel drops back to delayed ACKs on its
  // own, so this is armed again after every request.
  void ArmQuickAck();
  // True when the connection is open and the peer has said nothing since
  // (no close, no stray bytes): safe to send a new request on it.
  bool IdleAndOpen();
  // Exchanges the open connections (descriptor, TLS session, scheme) of the
  // two sockets; line buffers, timeouts and options stay. Neither socket
  // may be in use by another thread.
  void SwapConnection(Socket& other);

  // Shuts the TLS session down and closes the connection; always 0.
  virtual int Close();

 private:
  static int FillFromSocket(LineBuffer* buf, void* self);
  int ConnectTcp(int port, unsigned long address);
  int Handshake(const std::string& hostName);
  int ReceiveLocked(void* area, int size, int* count);
  std::chrono::steady_clock::time_point BudgetEnd() const;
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
  TlsOptions tlsOptions_;
  int timeout_ = 120;
  int budgetSeconds_ = 0;
  long long budgetRate_ = 0;
  std::chrono::steady_clock::time_point budgetStart_;
  long long moved_ = 0;
  const char* lastLine_ = nullptr;
  int lastFillStatus_ = 0;
  // Names the server and the checks for the TLS session cache (network.h).
  std::string sessionKey_;
};

// A scripted server on loopback for tests that need a peer which misbehaves
// on purpose, and a throwaway certificate authority for its TLS side.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One accepted connection as the script sees it.
class PeerConn {
 public:
  PeerConn(int fd, SSL* ssl, const std::atomic<bool>* stop, std::mutex* mu,
            std::condition_variable* cv);
  // The request head up to the empty line, then as many body bytes as its
  // Content-Length says.
  std::string ReadRequest();
  // Writes everything unless the client has gone; false then.
  bool Write(std::string_view bytes);
  // Reads until the client closes; the byte count.
  size_t ReadAll();
  // Blocks until the peer is being destroyed: a stalled server.
  void Stall();
  // Makes the close after the script a reset (RST) instead of an orderly end.
  void ResetOnClose();
  const std::string& ServerName() const { return serverName_; }
  void SetServerName(std::string name) { serverName_ = std::move(name); }

 private:
  long RawRead(char* p, size_t n);
  int fd_;
  SSL* ssl_;
  const std::atomic<bool>* stop_;
  std::mutex* mu_;
  std::condition_variable* cv_;
  std::string serverName_;
  std::string pending_;  // read past the request head
};

using PeerScript = std::function<void(PeerConn&)>;

// Listens on 127.0.0.1 on a port of its own and runs the script for each of
// up to `connections` connections, one after another, in its own thread.
// With a TLS context it does the server handshake first; a connection whose
// handshake fails (a client that refused the certificate) skips the script.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(PeerScript script, int connections = 1, SSL_CTX* tls = nullptr);
  ~ScriptedPeer();
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" + path, or https and the host given.
  std::string Url(const std::string& path = "/") const;
  std::string HttpsUrl(const std::string& host, const std::string& path = "/") const;
  int Accepted() const { return accepted_.load(); }
  // Waits until the script has run for every connection (or the peer gave
  // up waiting for one), so that what it recorded can be read.
  void Join();
  // The server name (SNI) the last TLS client sent; empty for none.
  std::string LastServerName();

 private:
  void Run();
  PeerScript script_;
  int connections_;
  SSL_CTX* tls_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::string lastServerName_;
  std::thread thread_;
};

// A one-shot listener that is closed again: connecting to it is refused.
int ClosedPort();

struct X509Free {
  void operator()(X509* p) const noexcept { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A certificate authority made in memory; its certificate is also written to
// a PEM file for the client's trust settings.
class TestCa {
 public:
  explicit TestCa(const std::string& name);
  const std::string& PemFile() const { return pemFile_; }
  // A server context whose certificate names these DNS names and addresses.
  SslCtxPtr ServerContext(const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& ipAddresses);

 private:
  PkeyPtr key_;
  X509Ptr cert_;
  std::string pemFile_;
  long serial_ = 1;
};

/*
 * Implements the loopback test server and the throwaway certificate authority. ScriptedPeer
 * listens on a kernel-chosen loopback port in its constructor. A thread running Run then accepts
 * connections one at a time, does the TLS server handshake when a context was given, and passes a
 * PeerConn to the script. PeerConn shares the peer's stop flag, mutex and condition variable; the
 * destructor sets and signals them, so a stalled script returns before the thread is joined.
 * TestCa builds a self-signed EC authority and signs the leaf certificates for the server
 * contexts.
 */
#include "support_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tempdir.h"

namespace {

// A test that goes wrong must not leave the peer waiting for ever.
constexpr int kAcceptWaitMs = 20000;
// Stall gives up after this even if stop_ is never set.
constexpr auto kStallLimit = std::chrono::seconds(60);

// Binding port 0 lets the kernel choose a free port, which getsockname reads back into *port; any
// failure throws.
int Listen(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("cannot listen on loopback");
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

PeerConn::PeerConn(int fd, SSL* ssl, const std::atomic<bool>* stop, std::mutex* mu,
                     std::condition_variable* cv)
    : fd_(fd), ssl_(ssl), stop_(stop), mu_(mu), cv_(cv) {}

// Errors, timeouts and the client's close all come back as 0, so callers treat any non-positive
// count as the end of input.
long PeerConn::RawRead(char* p, size_t n) {
  if (ssl_ != nullptr) {
    int r = SSL_read(ssl_, p, static_cast<int>(n));
    return r > 0 ? r : 0;
  }
  ssize_t r = ::recv(fd_, p, n, 0);
  return r > 0 ? r : 0;
}

// Starts from bytes left over by the previous call, so pipelined requests are kept. For "GET /
// HTTP/1.1\r\n\r\n" the "\n\r\n" sits at index 15, so the head ends at 18, the whole text. If the
// client closes before the head is complete, whatever arrived is returned as is.
std::string PeerConn::ReadRequest() {
  std::string data = std::move(pending_);
  pending_.clear();
  char chunk[4096];
  // Header lines may end in a bare LF (the S3 layer's do), so the head ends
  // at the first LF followed by an empty line.
  auto findEnd = [&]() -> size_t {
    size_t crlf = data.find("\n\r\n"), lf = data.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
    return crlf < lf ? crlf + 3 : lf + 2;
  };
  size_t headEnd;
  while ((headEnd = findEnd()) == std::string::npos) {
    long n = RawRead(chunk, sizeof chunk);
    if (n <= 0) return data;
    data.append(chunk, static_cast<size_t>(n));
  }
  size_t bodyLength = 0;
  std::string head = data.substr(0, headEnd);
  // Only these two spellings are recognised. The leading LF keeps the request line from matching,
  // and strtoul skips the blank after the colon. Without the header the body length stays 0.
  for (const char* name : {"\nContent-Length:", "\ncontent-length:"}) {
    if (size_t at = head.find(name); at != std::string::npos)
      bodyLength = std::strtoul(head.c_str() + at + std::strlen(name), nullptr, 10);
  }
  while (data.size() < headEnd + bodyLength) {
    long n = RawRead(chunk, sizeof chunk);
    if (n <= 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  // Bytes past this request's body are kept in pending_ for the next ReadRequest or ReadAll.
  if (data.size() > headEnd + bodyLength) {
    pending_ = data.substr(headEnd + bodyLength);
    data.resize(headEnd + bodyLength);
  }
  return data;
}

bool PeerConn::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    long n;
    if (ssl_ != nullptr) {
      // SSL_write takes an int length, so each call writes at most 1,048,576 bytes (1 << 20).
      int r = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
      n = r > 0 ? r : -1;
    } else {
      // MSG_NOSIGNAL turns a send to a closed client into a failure instead of SIGPIPE.
      n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

size_t PeerConn::ReadAll() {
  // Bytes already buffered by ReadRequest count towards the total.
  size_t total = pending_.size();
  pending_.clear();
  char chunk[65536];
  for (long n; (n = RawRead(chunk, sizeof chunk)) > 0;) total += static_cast<size_t>(n);
  return total;
}

void PeerConn::ResetOnClose() {
  // Linger on with a zero timeout makes close discard unsent data and send a reset.
  linger now = {1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

void PeerConn::Stall() {
  // Waits on the peer's shared condition variable until the destructor sets stop_, or until
  // kStallLimit passes.
  std::unique_lock lock(*mu_);
  cv_->wait_for(lock, kStallLimit, [&] { return stop_->load(); });
}

ScriptedPeer::ScriptedPeer(PeerScript script, int connections, SSL_CTX* tls)
    : script_(std::move(script)), connections_(connections), tls_(tls) {
  // The listener exists before the thread starts, so Port() is valid as soon as the constructor
  // returns.
  listenFd_ = Listen(&port_);
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  Join();
  ::close(listenFd_);
}

// The joinable check lets a test call Join before the destructor calls it again.
void ScriptedPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string ScriptedPeer::HttpsUrl(const std::string& host, const std::string& path) const {
  return "https://" + host + ":" + std::to_string(port_) + path;
}

// Read under mu_ because Run writes lastServerName_ on the peer thread.
std::string ScriptedPeer::LastServerName() {
  std::lock_guard lock(mu_);
  return lastServerName_;
}

// Returns early when no client arrives within kAcceptWaitMs, when stop_ is set, or when accept
// fails.
void ScriptedPeer::Run() {
  for (int i = 0; i < connections_ && !stop_; ++i) {
    pollfd p = {listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kAcceptWaitMs) <= 0 || stop_) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // 30-second send and receive limits keep a script's blocking reads and writes from hanging
    // after a test goes wrong.
    timeval limit = {30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Counted before the handshake, so a connection whose TLS handshake fails still counts.
    accepted_++;
    SSL* ssl = nullptr;
    bool ready = true;
    if (tls_ != nullptr) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, fd);
      ready = SSL_accept(ssl) == 1;
      // A failed handshake records an empty name, replacing the previous connection's.
      const char* name = ready ? SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name) : nullptr;
      std::lock_guard lock(mu_);
      lastServerName_ = name ? name : "";
    }
    if (ready) {
      PeerConn conn(fd, ssl, &stop_, &mu_, &cv_);
      script_(conn);
      // close_notify is sent only for connections whose script ran; SSL_free accepts the null SSL
      // of a plain connection.
      if (ssl != nullptr) SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }
}

// The port was free a moment ago and nothing listens on it after the close, so a connect to it is
// refused.
int ClosedPort() {
  int port = 0;
  int fd = Listen(&port);
  ::close(fd);
  return port;
}

namespace {

// Giving the context both issuer and subject lets values such as "hash" and "keyid" be computed
// from their keys.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509Ptr NewCert(EVP_PKEY* key, const std::string& commonName, long serial) {
  X509Ptr cert(X509_new());
  // Version value 2 means an X.509 v3 certificate, which the extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour in the past until seven days (604,800 seconds) ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

// Self-signed: the issuer is the certificate's own subject, and it is signed with its own key. The
// CA takes serial 1, and later leaf certificates take 2, 3 and so on.
TestCa::TestCa(const std::string& name) : key_(EVP_EC_gen("P-256")) {
  if (!key_) throw std::runtime_error("no key");
  cert_ = NewCert(key_.get(), name, serial_++);
  X509_set_issuer_name(cert_.get(), X509_get_subject_name(cert_.get()));
  AddExt(cert_.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExt(cert_.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(cert_.get(), cert_.get(), NID_subject_key_identifier, "hash");
  X509_sign(cert_.get(), key_.get(), EVP_sha256());

  // The process id and a process-wide counter keep PEM file names apart between processes and
  // between CAs in one process.
  static std::atomic<int> counter{0};
  pemFile_ = PrivateTempPath("ca-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".pem");
  FILE* f = std::fopen(pemFile_.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + pemFile_);
  PEM_write_X509(f, cert_.get());
  std::fclose(f);
}

SslCtxPtr TestCa::ServerContext(const std::vector<std::string>& dnsNames,
                                 const std::vector<std::string>& ipAddresses) {
  // Each server certificate gets a fresh key. Its CN is the first DNS name, or "server" when there
  // is none.
  PkeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert = NewCert(key.get(), dnsNames.empty() ? "server" : dnsNames[0], serial_++);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_.get()));
  std::string san;
  for (const auto& n : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  for (const auto& ip : ipAddresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  AddExt(cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExt(cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  AddExt(cert.get(), cert_.get(), NID_authority_key_identifier, "keyid");
  if (!san.empty()) AddExt(cert.get(), cert_.get(), NID_subject_alt_name, san.c_str());
  // Signed with the CA's key, so clients trusting the PEM file accept it when the names match.
  X509_sign(cert.get(), key_.get(), EVP_sha256());

  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1)
    throw std::runtime_error("server context");
  return ctx;
}

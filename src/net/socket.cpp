#include "socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include "strutil.h"
#include "textlimit.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kNames[] = {
    "ok",
    "socket_not_created",
    "socket_fail_create",
    "socket_fail_host_lookup",
    "socket_fail_connect",
    "socket_fail_send",
    "socket_buffer_not_created",
    "socket_had_timeout",
    "socket_fail_get_line",
    "socket_ssl_not_init",
    "socket_fail_ssl_connect",
    "socket_fail_ssl_write",
    "socket_fail_recv",
    "socket_recv_closed",
    "socket_fail_ssl_recv",
    "socket_not_supported",
    "socket_would_block",
    "socket_recv_buffer_empty",
    "socket_blank_hostname",
};

// One deadline per wait, so that EINTR does not restart the clock. A wait
// also ends at the latest at cap, the end of the request's overall budget.
class Deadline {
 public:
  explicit Deadline(int seconds, Clock::time_point cap = Clock::time_point::max())
      : unlimited_(seconds <= 0 && cap == Clock::time_point::max()),
        end_(seconds <= 0 ? cap : std::min(cap, Clock::now() + std::chrono::seconds(seconds))) {}
  // Milliseconds for poll(): -1 without limit, 0 once the time is up.
  int RemainingMs() const {
    if (unlimited_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
  }

 private:
  bool unlimited_;
  Clock::time_point end_;
};

// 1 when ready, 0 when the deadline passed, -1 on a failure of poll itself.
// POLLHUP and POLLERR count as ready: the next call on the socket reports them.
int WaitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p = {fd, events, 0};
    int n = ::poll(&p, 1, deadline.RemainingMs());
    if (n > 0) return 1;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

std::mutex tlsFailureLock;
std::string tlsFailure;
std::mutex connectFailureLock;
std::string connectFailure;

// Kept as the system words it ("connection refused", "no route to host"):
// "cannot connect" alone leaves the user to guess between a server that is
// down, a wrong port and a network that is gone.
int ConnectFailed(int error) {
  std::string text = error != 0 ? std::strerror(error) : std::string();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  std::lock_guard lock(connectFailureLock);
  connectFailure = std::move(text);
  return kSocketFailConnect;
}

// Why a handshake failed, in OpenSSL's words: the certificate check's
// verdict when there was one ("unable to get local issuer certificate",
// "hostname mismatch", "certificate has expired", "self-signed
// certificate"), else the library's reason ("wrong version number").
void NoteTlsFailure(SSL* ssl) {
  std::string text;
  if (const long verdict = SSL_get_verify_result(ssl); verdict != X509_V_OK) {
    text = X509_verify_cert_error_string(verdict);
  } else if (const unsigned long error = ERR_peek_last_error(); error != 0) {
    const char* reason = ERR_reason_error_string(error);
    text = reason != nullptr ? reason : "TLS error " + std::to_string(ERR_GET_REASON(error));
  }
  std::lock_guard lock(tlsFailureLock);
  tlsFailure = std::move(text);
}

bool IsIpLiteral(const std::string& host) {
  in_addr a4;
  in6_addr a6;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// A TCP service name's port in host byte order, or 0.
int ServicePort(const std::string& name) {
  servent entry;
  servent* result = nullptr;
  char scratch[1024];
  if (getservbyname_r(name.c_str(), "tcp", &entry, scratch, sizeof scratch, &result) != 0 ||
      result == nullptr)
    return 0;
  return ntohs(static_cast<uint16_t>(result->s_port));
}

}  // namespace

std::string LastTlsFailure() {
  std::lock_guard lock(tlsFailureLock);
  return tlsFailure;
}

std::string LastConnectFailure() {
  std::lock_guard lock(connectFailureLock);
  return connectFailure;
}

std::string SocketErrorName(int code) {
  if (code <= 0 && -code < static_cast<int>(std::size(kNames))) return kNames[-code];
  char text[40];
  std::snprintf(text, sizeof text, "socket_unknown(%d)", code);
  return text;
}

Socket::Socket() : buf_(LineBuffer::Create()), tlsOptions_(DefaultTlsOptions()) {
  buf_->fill = &Socket::FillFromSocket;
  buf_->fillData = this;
}

Socket::~Socket() {
  Close();
  LineBuffer::Destroy(buf_);
}

void Socket::StartBudget(int baseSeconds, long long bytesPerSecond) {
  budgetSeconds_ = baseSeconds;
  budgetRate_ = bytesPerSecond;
  budgetStart_ = Clock::now();
  moved_ = 0;
}

std::chrono::steady_clock::time_point Socket::BudgetEnd() const {
  if (budgetSeconds_ <= 0) return Clock::time_point::max();
  std::chrono::milliseconds allowed = std::chrono::seconds(budgetSeconds_);
  if (budgetRate_ > 0) allowed += std::chrono::milliseconds(moved_ * 1000 / budgetRate_);
  return budgetStart_ + std::chrono::duration_cast<Clock::duration>(allowed);
}

void Socket::SetTls(bool on) {
  tls_ = on;
  defaultPort_ = on ? 443 : 80;
}

int Socket::Connect(const char* host) {
  Close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return kSocketFailCreate;
  // Requests go out in two writes (head, then body); without this the body
  // would wait for the ACK of the head.
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  sslBroken_ = false;
  lastFillStatus_ = 0;
  if (tls_) {
    SSL_CTX* ctx = TlsClientContext(tlsOptions_.caFile);
    if (ctx != nullptr) ssl_.reset(SSL_new(ctx));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd) != 1) {
      Close();
      return kSocketTlsNotInit;
    }
  }

  std::string_view text = Trim(std::string_view(host ? host : ""));
  if (text.empty()) {
    Close();
    return kSocketBlankHostname;
  }
  std::string_view portText;
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    portText = SkipSpace(text.substr(colon + 1));
    text = Trim(text.substr(0, colon));
  }
  std::string hostName(text);
  if (hostName.empty() || !FitsTextField(hostName.size())) {
    Close();
    return kSocketFailHostLookup;
  }

  in_addr address;
  if (inet_aton(hostName.c_str(), &address) == 0) {
    // getaddrinfo rather than gethostbyname: workers resolve at the same time.
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      Close();
      return kSocketFailHostLookup;
    }
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }

  long port = defaultPort_;
  if (!portText.empty()) {
    std::string p(Trim(portText));
    long given = std::isdigit(static_cast<unsigned char>(p[0])) ? std::atol(p.c_str()) : ServicePort(p);
    if (given > 0) port = given;
  }
  if (port <= 0 || port > 65535) {
    // htons would quietly wrap it onto some other port.
    Close();
    return ConnectFailed(0);
  }

  int st;
  {
    // Held so that a Close() from another thread waits for, or wakes, the
    // connect instead of closing the descriptor under it.
    std::lock_guard lock(ioLock_);
    st = ConnectTcp(static_cast<int>(port), address.s_addr);
  }
  if (st != 0) {
    Close();
    return st;
  }
  CountConnect();
  if (ssl_) {
    sessionKey_ = tlsOptions_.caFile + "\n" + (tlsOptions_.verify ? "verify" : "trust") + "\n" + hostName + ":" +
                  std::to_string(port);
    AttachTlsSessionKey(ssl_.get(), &sessionKey_);
    OfferTlsSession(ssl_.get(), sessionKey_);
    if (int st = Handshake(hostName); st != 0) {
      Close();
      return st;
    }
    CountTlsHandshake(SSL_session_reused(ssl_.get()) == 1);
  }
  return kSocketOk;
}

int Socket::ConnectTcp(int port, unsigned long address) {
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = static_cast<in_addr_t>(address);
  int fd = fd_.load();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return kSocketOk;
  if (errno != EINPROGRESS && errno != EINTR) return ConnectFailed(errno);
  int ready = WaitFor(fd, POLLOUT, Deadline(timeout_, BudgetEnd()));
  if (ready == 0) return kSocketTimedOut;
  int error = 0;
  socklen_t len = sizeof error;
  if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return ConnectFailed(errno);
  if (error != 0) return ConnectFailed(error);
  return kSocketOk;
}

int Socket::Handshake(const std::string& hostName) {
  std::lock_guard lock(ioLock_);
  SSL* ssl = ssl_.get();
  if (IsIpLiteral(hostName)) {
    // SNI carries names only; an address is checked against the
    // certificate's IP entries instead.
    if (tlsOptions_.verify) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), hostName.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, hostName.c_str());
    if (tlsOptions_.verify) SSL_set1_host(ssl, hostName.c_str());
  }
  SSL_set_verify(ssl, tlsOptions_.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

  Deadline deadline(timeout_, BudgetEnd());
  for (;;) {
    // SSL_get_error reads the thread's error queue: a stale entry from an
    // earlier connection would turn a plain "want read" into a failure.
    ERR_clear_error();
    int r = SSL_connect(ssl);
    if (r == 1) return kSocketOk;
    int err = SSL_get_error(ssl, r);
    short events = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0) {
      sslBroken_ = true;
      NoteTlsFailure(ssl);
      return kSocketFailTlsConnect;
    }
    int ready = WaitFor(fd_.load(), events, deadline);
    if (ready == 0) return kSocketTimedOut;
    if (ready < 0) return kSocketFailTlsConnect;
  }
}

int Socket::Send(const void* bytes, int length) {
  if (fd_.load() < 0) return kSocketNotCreated;
  if (length <= 0) return kSocketOk;
  std::lock_guard lock(ioLock_);
  if (fd_.load() < 0) return kSocketNotCreated;
  return SendLocked(static_cast<const char*>(bytes), length);
}

int Socket::SendLocked(const char* p, int length) {
  const int fd = fd_.load();
  const int failCode = ssl_ ? kSocketFailTlsWrite : kSocketFailSend;
  if (Clock::now() >= BudgetEnd()) return kSocketTimedOut;
  Deadline deadline(timeout_, BudgetEnd());
  while (length > 0) {
    short events;
    if (ssl_) {
      ERR_clear_error();
      int n = SSL_write(ssl_.get(), p, length);
      if (n > 0) {
        moved_ += n;
        p += n;
        length -= n;
        deadline = Deadline(timeout_, BudgetEnd());
        continue;
      }
      int err = SSL_get_error(ssl_.get(), n);
      if (err == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
      } else if (err == SSL_ERROR_WANT_READ) {
        events = POLLIN;
      } else {
        sslBroken_ = true;
        return failCode;
      }
    } else {
      ssize_t n = ::send(fd, p, static_cast<size_t>(length), MSG_NOSIGNAL);
      if (n > 0) {
        // A partial send is normal for large bodies: carry on with the rest.
        moved_ += n;
        p += n;
        length -= static_cast<int>(n);
        deadline = Deadline(timeout_, BudgetEnd());
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        events = POLLOUT;
      } else {
        return failCode;
      }
    }
    int ready = WaitFor(fd, events, deadline);
    if (ready == 0) return kSocketTimedOut;
    if (ready < 0) return failCode;
  }
  return kSocketOk;
}

int Socket::SendText(const char* text) {
  size_t len = text ? std::strlen(text) : 0;
  if (len > static_cast<size_t>(INT32_MAX)) return kSocketFailSend;
  return Send(text, static_cast<int>(len));
}

int Socket::Receive(void* area, int size, int* count) {
  if (fd_.load() < 0) return kSocketNotCreated;
  std::lock_guard lock(ioLock_);
  int n = 0;
  int st = ReceiveLocked(area, size, &n);
  if (count != nullptr && st != kSocketTimedOut) *count = n;
  return st;
}

int Socket::ReceiveLocked(void* area, int size, int* count) {
  *count = 0;
  const int fd = fd_.load();
  // Close() from another thread may have taken the connection meanwhile.
  if (fd < 0) return ssl_ || tls_ ? kSocketFailTlsRecv : kSocketFailRecv;
  if (size <= 0) return kSocketOk;
  // Checked before the receive too: a peer that always has a byte or two
  // ready would otherwise never meet a wait that could end.
  if (Clock::now() >= BudgetEnd()) return kSocketTimedOut;
  Deadline deadline(timeout_, BudgetEnd());
  for (;;) {
    short events = POLLIN;
    if (ssl_) {
      ERR_clear_error();
      int n = SSL_read(ssl_.get(), area, size);
      if (n > 0) {
        moved_ += n;
        *count = n;
        return kSocketOk;
      }
      int err = SSL_get_error(ssl_.get(), n);
      if (err == SSL_ERROR_ZERO_RETURN) return kSocketRecvClosed;
      if (err == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
      } else if (err != SSL_ERROR_WANT_READ) {
        sslBroken_ = true;
        return kSocketFailTlsRecv;
      }
    } else {
      ssize_t n = ::recv(fd, area, static_cast<size_t>(size), 0);
      if (n > 0) {
        moved_ += n;
        *count = static_cast<int>(n);
        return kSocketOk;
      }
      if (n == 0) return kSocketRecvClosed;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return kSocketFailRecv;
    }
    int ready = WaitFor(fd, events, deadline);
    if (ready == 0) return kSocketTimedOut;
    if (ready < 0) return ssl_ ? kSocketFailTlsRecv : kSocketFailRecv;
  }
}

bool Socket::WaitReadable(int seconds) {
  int fd = fd_.load();
  if (fd < 0) return false;
  {
    // Decrypted bytes already inside the TLS object never show on the socket.
    std::lock_guard lock(ioLock_);
    if (ssl_ && SSL_pending(ssl_.get()) > 0) return true;
  }
  // A whole number of seconds, as asked; 0 only looks.
  pollfd p = {fd, POLLIN, 0};
  int ms = seconds <= 0 ? 0 : seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
  int n;
  while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

void Socket::ArmQuickAck() {
  const int fd = fd_.load();
  const int one = 1;
  if (fd >= 0) (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

bool Socket::IdleAndOpen() {
  std::lock_guard lock(ioLock_);
  const int fd = fd_.load();
  if (fd < 0 || sslBroken_) return false;
  if (ssl_ && SSL_pending(ssl_.get()) > 0) return false;
  pollfd p = {fd, POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  if (n == 0) return true;
  if (n < 0 || !ssl_ || (p.revents & (POLLERR | POLLHUP)) != 0) return false;
  // A TLS 1.3 server may send session tickets after the answer: those are
  // no reason to give the connection up. Peeking takes them in; only
  // application bytes or a close count.
  ERR_clear_error();
  char c;
  int r = SSL_peek(ssl_.get(), &c, 1);
  if (r > 0) return false;
  int err = SSL_get_error(ssl_.get(), r);
  ERR_clear_error();
  return err == SSL_ERROR_WANT_READ;
}

void Socket::SwapConnection(Socket& other) {
  std::scoped_lock locks(ioLock_, other.ioLock_);
  const int fd = fd_.exchange(other.fd_.load());
  other.fd_.store(fd);
  std::swap(ssl_, other.ssl_);
  std::swap(sslBroken_, other.sslBroken_);
  std::swap(tls_, other.tls_);
  std::swap(sessionKey_, other.sessionKey_);
  AttachTlsSessionKey(ssl_.get(), &sessionKey_);
  AttachTlsSessionKey(other.ssl_.get(), &other.sessionKey_);
  lastFillStatus_ = 0;
  other.lastFillStatus_ = 0;
}

int Socket::FillFromSocket(LineBuffer* buf, void* self) {
  auto* sock = static_cast<Socket*>(self);
  if (sock == nullptr || buf == nullptr) return -1;
  int count = 0;
  int st = sock->Receive(buf->start, buf->size, &count);
  sock->lastFillStatus_ = st;
  if (st == kSocketOk && count > 0) return count;
  if (st == kSocketTimedOut) buf->timedOut = true;
  return -1;
}

int Socket::ReadLine() {
  if (buf_ == nullptr) return kSocketBufferNotCreated;
  if (buf_->timedOut) return kSocketTimedOut;
  if (buf_->ReadLine()) {
    lastLine_ = buf_->lineStart;
    return kSocketOk;
  }
  return buf_->timedOut ? kSocketTimedOut : kSocketFailGetLine;
}

int Socket::Close() {
  std::lock_guard closeLock(closeLock_);
  std::unique_lock io(ioLock_, std::defer_lock);
  // Twenty tries 100 ms apart give a running call two seconds to finish.
  bool locked = io.try_lock();
  for (int i = 1; i < 20 && !locked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    locked = io.try_lock();
  }
  if (!locked) {
    // Another thread is inside a call on this connection. Shutting the
    // socket down wakes it; closing the descriptor instead would let the
    // number be reused by another thread's file while that call still
    // holds it.
    int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    io.lock();
  }
  if (ssl_) {
    // close_notify only on a session that was set up and never failed.
    if (!sslBroken_ && fd_.load() >= 0 && SSL_is_init_finished(ssl_.get())) {
      ERR_clear_error();
      SSL_shutdown(ssl_.get());
    }
    ERR_clear_error();
    ssl_.reset();
  }
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  return 0;
}

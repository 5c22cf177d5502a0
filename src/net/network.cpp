#include "network.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

std::once_flag gSignalOnce;

std::once_flag gLibraryOnce;
std::mutex gContextLock;  // guards the two below
// Never destroyed: worker threads are not stopped at exit and may still be
// opening a connection while static destructors run.
auto* const gContexts = new std::map<std::string, SSL_CTX*>;
auto* const gDefaults = new TlsOptions;

std::atomic<bool> gReuse{true};
std::atomic<long long> gConnects{0}, gTlsFull{0}, gTlsResumed{0}, gReused{0}, gResent{0};

std::mutex gSessionLock;  // guards gSessions
auto* const gSessions = new std::map<std::string, SSL_SESSION*>;

int SessionKeyIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The server hands out sessions during or (TLS 1.3) after the handshake;
// the newest one per server is kept for the next connection.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
  const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, SessionKeyIndex()));
  if (key == nullptr || key->empty() || !gReuse.load()) return 0;
  std::lock_guard lock(gSessionLock);
  SSL_SESSION*& slot = (*gSessions)[*key];
  if (slot != nullptr) SSL_SESSION_free(slot);
  slot = session;
  return 1;  // the reference is ours now
}

bool IgnoreSigpipe() {
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  return sigaction(SIGPIPE, &sa, nullptr) == 0;
}

SSL_CTX* MakeContext(const std::string& caFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Servers that answer HTTP/1.0 by closing the connection often skip
  // close_notify; a missing one must read as the end of the body, which the
  // HTTP layer then checks against Content-Length or the chunk framing.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Sessions are kept by KeepNewSession under a key that includes the host
  // and the checks, never by OpenSSL's own cache, which would not know them.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, KeepNewSession);
  int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                              : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  if (loaded != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

void NetworkInit() {
  if (!IgnoreSigpipe()) {
    std::fputs("socket start-up failed\n", stderr);
    std::exit(1);
  }
}

void SetDefaultTlsOptions(const TlsOptions& options) {
  std::lock_guard lock(gContextLock);
  *gDefaults = options;
}

TlsOptions DefaultTlsOptions() {
  std::lock_guard lock(gContextLock);
  return *gDefaults;
}

SSL_CTX* TlsClientContext(const std::string& caFile) {
  // Sockets made without NetworkInit (tests, tools) must not die on a
  // broken pipe either.
  std::call_once(gSignalOnce, [] { (void)IgnoreSigpipe(); });
  std::call_once(gLibraryOnce, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  });
  std::lock_guard lock(gContextLock);
  auto it = gContexts->find(caFile);
  if (it != gContexts->end()) return it->second;
  SSL_CTX* ctx = MakeContext(caFile);
  // A failure is not cached: the file may appear later.
  if (ctx != nullptr) gContexts->emplace(caFile, ctx);
  return ctx;
}

void SetConnectionReuse(bool on) { gReuse.store(on); }
bool ConnectionReuse() { return gReuse.load(); }

NetworkCounters CurrentNetworkCounters() {
  NetworkCounters c;
  c.connects = gConnects.load();
  c.tlsFull = gTlsFull.load();
  c.tlsResumed = gTlsResumed.load();
  c.reused = gReused.load();
  c.resent = gResent.load();
  return c;
}

void CountConnect() { gConnects.fetch_add(1); }
void CountTlsHandshake(bool resumed) { (resumed ? gTlsResumed : gTlsFull).fetch_add(1); }
void CountReuse() { gReused.fetch_add(1); }
void CountResend() { gResent.fetch_add(1); }

void AttachTlsSessionKey(SSL* ssl, const std::string* key) {
  if (ssl != nullptr) SSL_set_ex_data(ssl, SessionKeyIndex(), const_cast<std::string*>(key));
}

void OfferTlsSession(SSL* ssl, const std::string& key) {
  if (!gReuse.load()) return;
  std::lock_guard lock(gSessionLock);
  auto it = gSessions->find(key);
  if (it == gSessions->end()) return;
  if (SSL_SESSION_is_resumable(it->second) == 1) {
    SSL_set_session(ssl, it->second);
  } else {
    SSL_SESSION_free(it->second);
    gSessions->erase(it);
  }
}

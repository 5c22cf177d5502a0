// Process-wide set-up of the socket layer and its TLS contexts.
#pragma once

#include <string>

#include <openssl/ssl.h>

// Called once at process start, before any thread talks to the network.
// Makes a write to a peer that has gone away an error instead of a SIGPIPE
// that would kill the process (OpenSSL writes with plain write()). Ends the
// process with exit status 1 when that cannot be arranged.
void NetworkInit();

// How a TLS socket judges the server's certificate.
struct TlsOptions {
  // Check the chain and that the certificate names the host we asked for.
  // Off only for a self-signed local server the user chose to trust.
  bool verify = true;
  // PEM file of the authorities to trust instead of the system's store
  // (OpenSSL's default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR).
  // Empty: the system's store.
  std::string caFile;
};

// The options that new sockets start with; the program sets them once from
// its settings, tests point caFile at their own authority. Thread-safe.
void SetDefaultTlsOptions(const TlsOptions& options);
TlsOptions DefaultTlsOptions();

// The shared client context for the given authority file (empty: the
// system's store), made on first use and kept until the process ends; the
// library set-up behind it runs exactly once even when several threads open
// their first TLS sockets together. Null when the context cannot be made or
// the authority file cannot be loaded.
SSL_CTX* TlsClientContext(const std::string& caFile);

// Reusing connections: a thread keeps its open connection to a server for the
// next request, and new TLS connections resume the last session with that
// server. On by default; off, every request opens a new connection with a
// full handshake (the benchmark compares the two). Thread-safe.
void SetConnectionReuse(bool on);
bool ConnectionReuse();

// What the process's connections did, counted since the start.
struct NetworkCounters {
  long long connects = 0;    // TCP connections opened
  long long tlsFull = 0;     // TLS handshakes with a certificate exchange
  long long tlsResumed = 0;  // TLS handshakes that resumed a session
  long long reused = 0;      // requests sent on a connection kept from before
  long long resent = 0;      // requests sent again after a kept connection had closed
};
NetworkCounters CurrentNetworkCounters();
void CountConnect();
void CountTlsHandshake(bool resumed);
void CountReuse();
void CountResend();

// TLS session resumption. key names the server and the checks made on it
// (authority file, verification, host and port): a session is only offered
// to a connection that would have accepted the same certificate. Attaches key
// to ssl so that sessions the server hands out later are kept under it; key
// must outlive ssl or be re-attached (AttachTlsSessionKey) when ssl changes
// owner.
void AttachTlsSessionKey(SSL* ssl, const std::string* key);
void OfferTlsSession(SSL* ssl, const std::string& key);

// Open connections kept between requests: at most one idle connection per
// thread, for the server that thread talked to last, closed after 30 seconds
// without use. Each thread that talks to S3 (the workers, the decode threads,
// the window, the command-line tool) mostly talks to the one endpoint, so one
// slot each keeps nearly every request off the TCP and TLS handshakes.
#pragma once

#include <string>

#include "socket.h"

inline constexpr int kIdleConnectionSeconds = 30;

// The key of a connection: scheme, host, port and the TLS checks. A kept
// connection is only reused for a request that would have opened the same.
std::string ConnectionKey(bool tls, const std::string& host, int port, const TlsOptions& options);

// Takes socket's open connection as this thread's idle one under key (the
// socket ends up closed); the thread's earlier idle connection is closed.
// Nothing is kept while ConnectionReuse() is off.
void ParkConnection(const std::string& key, Socket& socket);

// Moves this thread's idle connection for key into socket (closing what
// socket held) when there is one that is still open, quiet and idle for less
// than kIdleConnectionSeconds. False otherwise; a stale one is closed.
bool TakeParkedConnection(const std::string& key, Socket& socket);

// Closes every thread's idle connection.
void CloseIdleConnections();

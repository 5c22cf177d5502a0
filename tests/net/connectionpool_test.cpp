// Kept connections: one connection for many requests, a kept connection the
// server closed meanwhile, what ends a connection, TLS session resumption.
#include "connectionpool.h"

#include <gtest/gtest.h>

#include <string>

#include "httpconnection.h"
#include "network.h"
#include "support_peer.h"

namespace {

std::string Framed(const std::string& body, const std::string& extraHeaders = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

// Answers every request that arrives on a connection with its reply, until
// the client closes.
PeerScript Answering(std::function<std::string(int)> reply, std::atomic<int>* requests) {
  return [reply, requests](PeerConn& c) {
    for (;;) {
      const std::string request = c.ReadRequest();
      if (request.empty()) return;
      if (!c.Write(reply((*requests)++))) return;
    }
  };
}

// One request as the S3 layer makes it: a new client object each time, the
// body collected by the tap.
struct Result {
  int status = 0;
  std::string body;
};

Result Get(const std::string& url, const TlsOptions* tls = nullptr) {
  struct Tap {
    ResponseHead head;
    std::string body;
    static void Collect(LineBuffer* buf) {
      auto* self = static_cast<Tap*>(buf->userData);
      if (self->head.state == kResponseBody && buf->left > 0) self->body.append(buf->cur, buf->left);
    }
  } tap;
  HttpConnection http;
  if (tls != nullptr) http.Transport().SetTlsOptions(*tls);
  http.SetBlockTap(&Tap::Collect, &tap);
  tap.head.Clear();
  (void)http.RequestUrl(url.c_str(), nullptr, nullptr, &tap.head, 10, 0, nullptr);
  return {tap.head.status, tap.body};
}

class ConnectionPool : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseIdleConnections();
    SetConnectionReuse(true);
  }
  void TearDown() override {
    CloseIdleConnections();
    SetConnectionReuse(true);
  }
};

TEST_F(ConnectionPool, ManyRequestsShareOneConnection) {
  std::atomic<int> requests{0};
  // Content-Length, chunked and a bodyless answer all leave the connection open.
  ScriptedPeer peer(Answering(
                        [](int n) {
                          if (n % 3 == 1) return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                             "3\r\nabc\r\n0\r\n\r\n");
                          if (n % 3 == 2) return std::string("HTTP/1.1 204 No Content\r\n\r\n");
                          return Framed("body " + std::to_string(n));
                        },
                        &requests),
                    5);
  const NetworkCounters before = CurrentNetworkCounters();
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    Result r = Get(peer.Url("/k" + std::to_string(i)));
    if (i % 3 == 0) {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, "body " + std::to_string(i));
    } else if (i % 3 == 1) {
      EXPECT_EQ(r.body, "abc");
    } else {
      EXPECT_EQ(r.status, 204);
    }
  }
  EXPECT_EQ(peer.Accepted(), 1);
  EXPECT_EQ(requests.load(), 30);
  EXPECT_EQ(CurrentNetworkCounters().reused - before.reused, 29);
  CloseIdleConnections();  // lets the peer see the end
}

TEST_F(ConnectionPool, WhatEndsAConnection) {
  struct Case {
    const char* what;
    std::string reply;
  };
  const Case kCases[] = {
      {"Connection: close", Framed("x", "Connection: close\r\n")},
      {"an HTTP/1.0 answer", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx"},
      {"a body without length", "HTTP/1.1 200 OK\r\n\r\nx"},
      {"more bytes than announced", Framed("x") + "junk"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CloseIdleConnections();
    std::atomic<int> requests{0};
    const std::string reply = c.reply;
    ScriptedPeer peer(
        [&](PeerConn& conn) {
          (void)conn.ReadRequest();
          requests++;
          (void)conn.Write(reply);
          // The server that said "close" closes; the others would wait.
        },
        2);
    const NetworkCounters before = CurrentNetworkCounters();
    EXPECT_EQ(Get(peer.Url("/a")).body.substr(0, 1), "x");
    EXPECT_EQ(Get(peer.Url("/b")).body.substr(0, 1), "x");
    peer.Join();
    EXPECT_EQ(peer.Accepted(), 2);
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(CurrentNetworkCounters().reused, before.reused);
  }
}

TEST_F(ConnectionPool, ClosedKeptConnectionIsReplacedWithoutAnError) {
  // The first connection answers once, then takes the next request and
  // closes without a word, as a server does whose idle timer ran out just
  // as the request arrived. The second connection answers.
  std::atomic<int> connection{0};
  ScriptedPeer peer(
      [&](PeerConn& c) {
        const int n = connection++;
        (void)c.ReadRequest();
        if (n == 0) {
          (void)c.Write(Framed("first"));
          (void)c.ReadRequest();
          return;
        }
        (void)c.Write(Framed("second"));
      },
      2);
  const NetworkCounters before = CurrentNetworkCounters();
  EXPECT_EQ(Get(peer.Url("/a")).body, "first");
  Result r = Get(peer.Url("/b"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "second");
  peer.Join();
  EXPECT_EQ(peer.Accepted(), 2);
  EXPECT_EQ(CurrentNetworkCounters().resent - before.resent, 1);
}

TEST_F(ConnectionPool, ClosedIdleConnectionIsNotUsed) {
  // The server closes right after its answer: the next request sees that
  // before sending and opens a new connection.
  std::atomic<int> requests{0};
  ScriptedPeer peer(
      [&](PeerConn& c) {
        (void)c.ReadRequest();
        (void)c.Write(Framed("x" + std::to_string(requests++)));
      },
      2);
  EXPECT_EQ(Get(peer.Url("/a")).body, "x0");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Get(peer.Url("/b")).body, "x1");
  peer.Join();
  EXPECT_EQ(peer.Accepted(), 2);
}

TEST_F(ConnectionPool, ReuseSwitchedOffOpensOneConnectionPerRequest) {
  SetConnectionReuse(false);
  std::atomic<int> requests{0};
  std::string lastRequest;
  ScriptedPeer peer(
      [&](PeerConn& c) {
        lastRequest = c.ReadRequest();
        (void)c.Write(Framed("x", "Connection: close\r\n"));
        requests++;
      },
      3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(peer.Url("/a")).status, 200);
  peer.Join();
  EXPECT_EQ(peer.Accepted(), 3);
  EXPECT_NE(lastRequest.find("Connection: close\r\n"), std::string::npos) << lastRequest;
}

TEST_F(ConnectionPool, NewTlsConnectionsResumeTheSession) {
  TestCa ca("Orbisk resume CA");
  SslCtxPtr ctx = ca.ServerContext({"localhost"}, {});
  std::atomic<int> requests{0};
  // Every answer closes, so each request needs a new TLS connection.
  ScriptedPeer peer(
      [&](PeerConn& c) {
        (void)c.ReadRequest();
        (void)c.Write(Framed("tls", "Connection: close\r\n"));
      },
      3, ctx.get());
  const TlsOptions tls{true, ca.PemFile()};
  const NetworkCounters before = CurrentNetworkCounters();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(peer.HttpsUrl("localhost", "/a"), &tls).body, "tls");
  peer.Join();
  EXPECT_EQ(peer.Accepted(), 3);
  const NetworkCounters after = CurrentNetworkCounters();
  EXPECT_EQ(after.tlsFull - before.tlsFull, 1);
  EXPECT_EQ(after.tlsResumed - before.tlsResumed, 2);
  EXPECT_EQ(peer.LastServerName(), "localhost");
}

TEST_F(ConnectionPool, KeptTlsConnectionServesTheNextRequest) {
  TestCa ca("Orbisk keep CA");
  SslCtxPtr ctx = ca.ServerContext({"localhost"}, {});
  std::atomic<int> requests{0};
  ScriptedPeer peer(Answering([](int n) { return Framed(std::string(20000 + n, 'z')); }, &requests), 2,
                    ctx.get());
  const TlsOptions tls{true, ca.PemFile()};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Get(peer.HttpsUrl("localhost", "/a"), &tls).body.size(), 20000u + i);
  EXPECT_EQ(peer.Accepted(), 1);
  CloseIdleConnections();  // the peer serves its connections one after another
  // A request with other certificate checks never gets that connection.
  const TlsOptions other{false, ca.PemFile()};
  EXPECT_EQ(Get(peer.HttpsUrl("localhost", "/a"), &other).status, 200);
  EXPECT_EQ(peer.Accepted(), 2);
  CloseIdleConnections();
}

}  // namespace

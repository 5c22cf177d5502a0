/*
 * Exercises Socket against real loopback peers: error names, host and port parsing, connect
 * failures and timeouts, whole sends, receiving and reading lines after a close or silence, Close
 * from another thread, and certificate checks. A ScriptedPeer plays the server on its own thread.
 * For TLS, a TestCa issues the server's certificate and the PEM file the client trusts. Each
 * Socket is set up with SetDefaultPort, SetTimeout and, for TLS, SetTls and SetTlsOptions before
 * Connect, which the I/O tests call first.
 */
#include "socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time in fractional seconds, read from the steady clock so clock adjustments cannot skew
// the timing checks.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each known status code maps to its own name. Codes outside -18..0, whether just past the end
// (-19), positive or far off, come out as socket_unknown with the number in parentheses.
TEST(SocketErrorName, Table) {
  const std::pair<int, const char*> kNames[] = {
      {0, "ok"},
      {-1, "socket_not_created"},
      {-2, "socket_fail_create"},
      {-3, "socket_fail_host_lookup"},
      {-4, "socket_fail_connect"},
      {-5, "socket_fail_send"},
      {-6, "socket_buffer_not_created"},
      {-7, "socket_had_timeout"},
      {-8, "socket_fail_get_line"},
      {-9, "socket_ssl_not_init"},
      {-10, "socket_fail_ssl_connect"},
      {-11, "socket_fail_ssl_write"},
      {-12, "socket_fail_recv"},
      {-13, "socket_recv_closed"},
      {-14, "socket_fail_ssl_recv"},
      {-15, "socket_not_supported"},
      {-16, "socket_would_block"},
      {-17, "socket_recv_buffer_empty"},
      {-18, "socket_blank_hostname"},
      {-19, "socket_unknown(-19)"},
      {1, "socket_unknown(1)"},
      {-1001, "socket_unknown(-1001)"},
  };
  for (const auto& [code, name] : kNames) {
    SCOPED_TRACE(code);
    EXPECT_EQ(SocketErrorName(code), name);
  }
}

// EXPECT_EXIT runs the block in a child process. SIGPIPE is first put back to its default action,
// so the child survives the write to a socket pair whose other end is closed only if NetworkInit
// changes that. The child exits 0 when write failed, 2 when no pair could be made and 3 when the
// write went through; being killed by the signal also fails the expectation.
TEST(SocketStartupDeathTest, WriteToAClosedPeerDoesNotKillTheProcess) {
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        NetworkInit();
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::_Exit(2);
        ::close(fds[1]);
        // OpenSSL writes with plain write(), which raises SIGPIPE.
        bool failed = ::write(fds[0], "x", 1) < 0;
        std::_Exit(failed ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SocketConnect, HostTextForms) {
  // The peer accepts up to 8 connections and closes each at once; the 6 cases expected to succeed
  // use one each, so 8 leaves room.
  ScriptedPeer peer([](PeerConn&) {}, 8);
  const std::string port = std::to_string(peer.Port());
  struct Case {
    std::string host;
    int expected;
  };
  // Host text is trimmed of blanks around the name and the port, and a blank name is its own
  // error. A port of 0 or an unknown service name falls back to the default port set below, which
  // is the peer's.
  const Case kCases[] = {
      {"", kSocketBlankHostname},
      {" \t ", kSocketBlankHostname},
      {"127.0.0.1:" + port, kSocketOk},
      {" 127.0.0.1: " + port + " ", kSocketOk},
      {"localhost:" + port, kSocketOk},
      {"127.0.0.1", kSocketOk},                     // default port
      {"127.0.0.1:0", kSocketOk},                   // 0 falls back to the default
      {"127.0.0.1:no-such-service", kSocketOk},     // unknown service: default
      {"127.0.0.1:70000", kSocketFailConnect},     // would wrap onto another port
      {":" + port, kSocketFailHostLookup},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("host \"" + c.host + "\"");
    Socket sock;
    sock.SetDefaultPort(peer.Port());
    sock.SetTimeout(5);
    EXPECT_EQ(sock.Connect(c.host.c_str()), c.expected);
    // IsOpen must agree with the status: open exactly when Connect returned kSocketOk.
    EXPECT_EQ(sock.IsOpen(), c.expected == kSocketOk);
  }
}

TEST(SocketConnect, ServiceNameGivesItsPort) {
  // Nothing of ours listens on 443 here, so the attempt must be refused
  // there rather than reach the default port, where the peer listens.
  ScriptedPeer peer([](PeerConn&) {}, 1);
  Socket sock;
  sock.SetDefaultPort(peer.Port());
  sock.SetTimeout(5);
  EXPECT_EQ(sock.Connect("127.0.0.1:https"), kSocketFailConnect);
  // Accepted counts the connections the peer took, so 0 shows the attempt never fell back to the
  // default port.
  EXPECT_EQ(peer.Accepted(), 0);
}

TEST(SocketConnect, UnansweredConnectTimesOut) {
  // A listener that never accepts: once its queue is full the kernel drops
  // further SYNs, as a host that has vanished would.
  int port = 0;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A backlog of 0 keeps the accept queue as short as the kernel allows, so few fillers are needed
  // before a connect goes unanswered.
  ASSERT_EQ(::listen(fd, 0), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  port = ntohs(a.sin_port);
  // Fillers stay alive in the vector so their queued connections keep the queue full; at most 8
  // attempts are made.
  std::vector<std::unique_ptr<Socket>> fillers;
  int st = kSocketOk;
  auto start = Clock::now();
  // The first attempts fill the queue and succeed; the next one waits.
  for (int i = 0; i < 8 && st == kSocketOk; ++i) {
    fillers.push_back(std::make_unique<Socket>());
    fillers.back()->SetDefaultPort(port);
    fillers.back()->SetTimeout(1);
    // start is reset before each attempt, so the elapsed time checked after the loop covers only
    // the last, timed-out one.
    start = Clock::now();
    st = fillers.back()->Connect("127.0.0.1");
  }
  EXPECT_EQ(st, kSocketTimedOut);
  // Ten seconds is a loose upper bound over the 1-second timeout that still catches a connect left
  // waiting far longer.
  EXPECT_LT(SecondsSince(start), 10);
  EXPECT_FALSE(fillers.back()->IsOpen());
  ::close(fd);
}

TEST(SocketConnect, RefusedPortFails) {
  Socket sock;
  // ClosedPort gives a loopback port whose listener is already closed, so the connect is refused.
  sock.SetDefaultPort(ClosedPort());
  EXPECT_EQ(sock.Connect("127.0.0.1"), kSocketFailConnect);
  EXPECT_FALSE(sock.IsOpen());
}

// A Socket that never connected reports kSocketNotCreated for I/O and is never readable. Close on
// it returns 0 each time, so Close may be repeated.
TEST(SocketIo, WithoutConnectionIsNotCreated) {
  Socket sock;
  char area[8];
  int count = 0;
  EXPECT_EQ(sock.Send("x", 1), kSocketNotCreated);
  EXPECT_EQ(sock.Receive(area, sizeof area, &count), kSocketNotCreated);
  EXPECT_FALSE(sock.WaitReadable(0));
  EXPECT_EQ(sock.Close(), 0);
  EXPECT_EQ(sock.Close(), 0);
}

TEST(SocketIo, LargeSendArrivesWhole) {
  // Far more than a socket buffer takes at once: send() writes part of it
  // and the rest must follow.
  const std::string data(8 << 20, 'q');
  size_t received = 0;
  ScriptedPeer peer([&](PeerConn& c) { received = c.ReadAll(); });
  {
    Socket sock;
    sock.SetDefaultPort(peer.Port());
    ASSERT_EQ(sock.Connect("127.0.0.1"), kSocketOk);
    // A zero-length Send must succeed and add nothing, or received would exceed data.size().
    EXPECT_EQ(sock.Send(data.data(), 0), kSocketOk);
    EXPECT_EQ(sock.Send(data.data(), static_cast<int>(data.size())), kSocketOk);
  }
  // received is written on the peer's thread, so Join must come before it is read.
  peer.Join();
  EXPECT_EQ(received, data.size());
}

// Plain and TLS sockets must behave alike for closes and timeouts.
class SocketBothKinds : public ::testing::TestWithParam<bool> {
 protected:
  SocketBothKinds() : ca_("Orbisk socket test CA") {}
  std::unique_ptr<ScriptedPeer> Peer(PeerScript script) {
    if (GetParam()) ctx_ = ca_.ServerContext({"localhost"}, {"127.0.0.1"});
    return std::make_unique<ScriptedPeer>(std::move(script), 1, ctx_.get());
  }
  // Verification is on, with the test CA's PEM file as the trusted authority. In the plain run
  // these options are set but TLS stays off.
  void Prepare(Socket& sock, const ScriptedPeer& peer) {
    sock.SetTls(GetParam());
    sock.SetTlsOptions({true, ca_.PemFile()});
    sock.SetDefaultPort(peer.Port());
  }
  TestCa ca_;
  SslCtxPtr ctx_;
};

// Data may arrive in several chunks, so Receive is looped and appended until it stops returning
// kSocketOk. After the peer's close, the last call must report kSocketRecvClosed with count 0.
TEST_P(SocketBothKinds, ReceiveAfterPeerCloseReportsClosed) {
  auto peer = Peer([](PeerConn& c) { c.Write("abc"); });
  Socket sock;
  Prepare(sock, *peer);
  sock.SetTimeout(10);
  ASSERT_EQ(sock.Connect("localhost"), kSocketOk);
  char area[16];
  int count = 0;
  std::string got;
  int st;
  while ((st = sock.Receive(area, sizeof area, &count)) == kSocketOk) got.append(area, count);
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(st, kSocketRecvClosed);
  EXPECT_EQ(count, 0);
}

// ReadLine strips the CRLF. The peer then stalls until it is destroyed, so the second ReadLine can
// only end by the 1-second timeout; 0.9 allows for timer slack.
TEST_P(SocketBothKinds, SilentPeerTimesOut) {
  auto peer = Peer([](PeerConn& c) {
    c.Write("line one\r\n");
    c.Stall();
  });
  Socket sock;
  Prepare(sock, *peer);
  sock.SetTimeout(1);
  ASSERT_EQ(sock.Connect("127.0.0.1"), kSocketOk);
  ASSERT_EQ(sock.ReadLine(), kSocketOk);
  EXPECT_STREQ(sock.LastLine(), "line one");
  auto start = Clock::now();
  EXPECT_EQ(sock.ReadLine(), kSocketTimedOut);
  double waited = SecondsSince(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 10);
  // The flag sticks: no second wait.
  start = Clock::now();
  EXPECT_EQ(sock.ReadLine(), kSocketTimedOut);
  EXPECT_LT(SecondsSince(start), 0.5);
}

// The peer sends one full line and an unterminated tail, then closes. The tail is not returned as
// a line: ReadLine fails with kSocketFailGetLine, and LastFillStatus shows that the underlying
// receive saw the close.
TEST_P(SocketBothKinds, LineCutByCloseFails) {
  auto peer = Peer([](PeerConn& c) { c.Write("whole\npart"); });
  Socket sock;
  Prepare(sock, *peer);
  sock.SetTimeout(10);
  ASSERT_EQ(sock.Connect("127.0.0.1"), kSocketOk);
  ASSERT_EQ(sock.ReadLine(), kSocketOk);
  EXPECT_STREQ(sock.LastLine(), "whole");
  EXPECT_EQ(sock.ReadLine(), kSocketFailGetLine);
  EXPECT_EQ(sock.LastFillStatus(), kSocketRecvClosed);
}

TEST_P(SocketBothKinds, CloseFromAnotherThreadEndsBlockedReceive) {
  auto peer = Peer([](PeerConn& c) { c.Stall(); });
  Socket sock;
  Prepare(sock, *peer);
  sock.SetTimeout(0);  // no limit: only Close can end the wait
  ASSERT_EQ(sock.Connect("127.0.0.1"), kSocketOk);
  // st starts positive so that only a negative status from Receive can pass the check below.
  int st = 1;
  std::thread reader([&] {
    char area[16];
    int count;
    st = sock.Receive(area, sizeof area, &count);
  });
  // The pause gives the reader time to block inside Receive before Close is called.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = Clock::now();
  EXPECT_EQ(sock.Close(), 0);
  reader.join();
  EXPECT_LT(SecondsSince(start), 10);
  EXPECT_LT(st, 0);
  EXPECT_FALSE(sock.IsOpen());
}

// Each parameterised test runs twice, named Plain for false and Tls for true.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, SocketBothKinds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// Each case builds a fresh server certificate and peer. On success, serverName holds the SNI the
// peer should see, which is empty when connecting by address. On failure, it holds the text
// LastTlsFailure must report.
TEST(SocketTls, CertificateChecks) {
  TestCa ca("Orbisk test CA");
  TestCa stranger("Someone else's CA");
  struct Case {
    const char* name;
    std::vector<std::string> dns, ips;  // what the server's certificate names
    const char* host;                   // what the client connects to
    bool verify;
    bool trustOurCa;
    int expected;
    const char* serverName;  // SNI seen by the server, or the failure's reason
  };
  const Case kCases[] = {
      {"trusted name", {"localhost"}, {}, "localhost", true, true, kSocketOk, "localhost"},
      {"trusted address", {}, {"127.0.0.1"}, "127.0.0.1", true, true, kSocketOk, ""},
      {"untrusted authority", {"localhost"}, {}, "localhost", true, false, kSocketFailTlsConnect,
       "unable to get local issuer certificate"},
      {"name mismatch", {"other.example"}, {}, "localhost", true, true, kSocketFailTlsConnect,
       "hostname mismatch"},
      {"address mismatch", {"localhost"}, {}, "127.0.0.1", true, true, kSocketFailTlsConnect,
       "IP address mismatch"},
      {"verification off", {"other.example"}, {}, "localhost", false, false, kSocketOk, "localhost"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SslCtxPtr ctx = ca.ServerContext(c.dns, c.ips);
    ScriptedPeer peer([](PeerConn& conn) { conn.Write("hi"); }, 1, ctx.get());
    Socket sock;
    sock.SetTls(true);
    // The stranger CA stands for an authority that did not sign the server's certificate.
    sock.SetTlsOptions({c.verify, c.trustOurCa ? ca.PemFile() : stranger.PemFile()});
    sock.SetDefaultPort(peer.Port());
    sock.SetTimeout(10);
    ASSERT_EQ(sock.Connect(c.host), c.expected);
    // A failed handshake leaves the socket closed, and the peer skips its script for that
    // connection.
    if (c.expected != kSocketOk) {
      EXPECT_FALSE(sock.IsOpen());
      EXPECT_EQ(LastTlsFailure(), c.serverName);
      continue;
    }
    char area[8];
    int count = 0;
    ASSERT_EQ(sock.Receive(area, sizeof area, &count), kSocketOk);
    EXPECT_EQ(std::string(area, count), "hi");
    // Close and Join come before LastServerName so the peer thread has finished recording it.
    sock.Close();
    peer.Join();
    EXPECT_EQ(peer.LastServerName(), c.serverName);
  }
}

TEST(SocketTls, FirstConnectionsFromSeveralThreads) {
  // Each thread may be the one that sets the library and the context up.
  TestCa ca("Orbisk concurrent CA");
  SslCtxPtr ctx = ca.ServerContext({"localhost"}, {});
  constexpr int kThreads = 4;
  // The peer serves the 4 connections one after another, so later threads wait in the accept
  // queue; the 20-second timeout covers that wait.
  ScriptedPeer peer([](PeerConn& conn) { conn.Write("hi"); }, kThreads, ctx.get());
  // Each thread writes only its own slot, and all threads are joined before the slots are read.
  int results[kThreads];
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Socket sock;
      sock.SetTls(true);
      sock.SetTlsOptions({true, ca.PemFile()});
      sock.SetDefaultPort(peer.Port());
      sock.SetTimeout(20);
      results[i] = sock.Connect("localhost");
      char area[8];
      int count;
      if (results[i] == kSocketOk) results[i] = sock.Receive(area, sizeof area, &count);
    });
  }
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, kSocketOk);
}

// Although nothing listens on ClosedPort, the expected status is kSocketTlsNotInit rather than
// kSocketFailConnect, so the unreadable authority file must be reported first.
TEST(SocketTls, MissingAuthorityFileIsNoContext) {
  Socket sock;
  sock.SetTls(true);
  sock.SetTlsOptions({true, "/nonexistent/ca.pem"});
  sock.SetDefaultPort(ClosedPort());
  EXPECT_EQ(sock.Connect("127.0.0.1"), kSocketTlsNotInit);
  EXPECT_FALSE(sock.IsOpen());
}

TEST(SocketTls, SystemStoreHonoursSslCertFile) {
  // The default context reads the system's store once; this is the only
  // test that makes it, so the variable is in place before it does.
  TestCa ca("Orbisk system-store CA");
  ::setenv("SSL_CERT_FILE", ca.PemFile().c_str(), 1);
  SslCtxPtr ctx = ca.ServerContext({"localhost"}, {});
  ScriptedPeer peer([](PeerConn& conn) { conn.Write("hi"); }, 1, ctx.get());
  Socket sock;
  sock.SetTls(true);
  // An empty authority path makes the client use the default store, which SSL_CERT_FILE points at
  // the test CA's PEM file.
  sock.SetTlsOptions({true, ""});
  sock.SetDefaultPort(peer.Port());
  sock.SetTimeout(10);
  EXPECT_EQ(sock.Connect("localhost"), kSocketOk);
  ::unsetenv("SSL_CERT_FILE");
}

TEST(SocketTls, StalledHandshakeTimesOut) {
  // A plain listener that accepts and never answers the ClientHello.
  TestCa ca("Orbisk stall CA");
  // The peer has no TLS context, so the client's handshake waits for a reply that never comes.
  // Verification is off, and only the 1-second timeout can end Connect.
  ScriptedPeer peer([](PeerConn& c) { c.Stall(); });
  Socket sock;
  sock.SetTls(true);
  sock.SetTlsOptions({false, ca.PemFile()});
  sock.SetDefaultPort(peer.Port());
  sock.SetTimeout(1);
  auto start = Clock::now();
  EXPECT_EQ(sock.Connect("127.0.0.1"), kSocketTimedOut);
  EXPECT_LT(SecondsSince(start), 10);
  EXPECT_FALSE(sock.IsOpen());
}

}  // namespace

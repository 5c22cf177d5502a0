// Requests across a slow network: the local S3 server behind
// ../shared/tools/latency-proxy.py (40 ms round trip, https), the same work
// once with kept connections and resumed TLS sessions and once with a new
// connection and a full handshake for every request.
//
//   eval "$(scripts/local-s3.sh start)"
//   build/bin/bench_s3 [--rtt-ms 40] [--proxy PATH]
//
// Work: listing a bucket of 10,000 keys (the window's thread), importing
// 50 pictures of 3 MB through the four background workers, fetching 20
// pictures from four threads. For each: requests, connections opened, full
// and resumed TLS handshakes, wall time. Ends with "RATIO name X" lines:
// wall time with kept connections / wall time with one connection per
// request (below 1 is faster).
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backgroundworkers.h"
#include "connectionpool.h"
#include "filemanager.h"
#include "network.h"
#include "s3connection.h"
#include "s3requests.h"
#include "tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListKeys = 10000;
constexpr int kImports = 50;
constexpr std::size_t kPictureBytes = 3 * 1024 * 1024;
constexpr int kFetches = 20;
constexpr int kFetchThreads = 4;

// Counted from the S3 trace hook, which fires on the main thread, the eight set-up threads, the
// fetch threads and the import workers, so the count is atomic. Measure reads it before and after
// each piece of work and keeps the difference.
std::atomic<long long> gRequests{0};
// Lines as they are measured, not when the process ends.
const bool kUnbuffered = std::setvbuf(stdout, nullptr, _IOLBF, 0) == 0;
// Only an exact match with this trace line counts as one request. Any other trace text, including
// longer lines that merely start with it, is ignored.
void CountRequest(const char* line) {
  if (std::strcmp(line, "S3Io: Requesting URL") == 0) gRequests++;
}

// An empty value is treated like a missing one. Either case ends the run with exit code 2 before
// any network set-up.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    std::fprintf(stderr, "bench_s3: %s is not set; start the local server: eval \"$(scripts/local-s3.sh start)\"\n",
                 name);
    std::exit(2);
  }
  return v;
}

// Binding to port 0 on loopback lets the kernel choose a free port, which getsockname then
// reports. The socket is closed again so the relay can bind that port itself.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Starts the relay and waits for its ready line; the process id.
pid_t StartProxy(const std::string& script, int listenPort, const std::string& to, int rttMs) {
  // The child's stdout is the write end of this pipe, so the parent can read the relay's first
  // line.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) std::exit(1);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    const std::string listen = "127.0.0.1:" + std::to_string(listenPort);
    const std::string rtt = std::to_string(rttMs);
    ::execlp("python3", "python3", script.c_str(), "--listen", listen.c_str(), "--to", to.c_str(), "--rtt-ms",
             rtt.c_str(), static_cast<char*>(nullptr));
    // Reached only when execlp fails. _Exit leaves the forked child without running exit handlers
    // or flushing the stdio buffers it copied from the parent.
    std::_Exit(127);
  }
  ::close(pipeFds[1]);
  std::string line;
  char c;
  while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pipeFds[0]);
  // The read stops at the first newline or at end of pipe. If the child died before printing, the
  // line lacks the marker and the run stops.
  if (line.find("latency-proxy:") == std::string::npos) {
    std::fprintf(stderr, "bench_s3: the proxy did not start (%s)\n", script.c_str());
    std::exit(1);
  }
  std::printf("%s\n", line.c_str());
  return pid;
}

S3Endpoint Endpoint(const std::string& text) {
  S3Endpoint ep;
  if (ParseS3Endpoint(text, &ep) != 0) std::exit(1);
  return ep;
}

// Runs fn on n threads and waits for them.
template <class Fn>
void OnThreads(int n, Fn fn) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back(fn, t);
  for (auto& th : threads) th.join();
}

// The listing's next marker is the last key on the page, so rfind is used. For "<Key>a</Key>", at
// is 0, the closing tag is at 6, and substr(5, 6 - 0 - 5) gives "a".
std::string LastKey(const std::string& xml) {
  const std::size_t at = xml.rfind("<Key>");
  if (at == std::string::npos) return {};
  return xml.substr(at + 5, xml.find("</Key>", at) - at - 5);
}

// Counts each "<Key>" tag, stepping five characters past each match so the same one is never found
// twice.
int CountKeys(const std::string& xml) {
  int n = 0;
  for (std::size_t at = 0; (at = xml.find("<Key>", at)) != std::string::npos; at += 5) ++n;
  return n;
}

// Each field is the change over one Measure call, not a running total. Pages is filled in only by
// the listing work.
struct Figures {
  long long requests = 0, connects = 0, tlsFull = 0, tlsResumed = 0, resent = 0;
  double seconds = 0;
  int pages = 0;
};

template <class Work>
Figures Measure(Work work) {
  // Dropping kept connections first makes every measurement open its own connections. Without it,
  // one mode would inherit the other's warm connections.
  CloseIdleConnections();
  const NetworkCounters before = CurrentNetworkCounters();
  const long long requests = gRequests.load();
  const auto start = Clock::now();
  Figures f;
  work(f);
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const NetworkCounters after = CurrentNetworkCounters();
  f.requests = gRequests.load() - requests;
  f.connects = after.connects - before.connects;
  f.tlsFull = after.tlsFull - before.tlsFull;
  f.tlsResumed = after.tlsResumed - before.tlsResumed;
  f.resent = after.resent - before.resent;
  return f;
}

void Print(const char* work, const char* mode, const Figures& f) {
  std::printf("%-7s %-22s requests %5lld  connections %4lld  tls full %4lld  resumed %4lld  resent %2lld  %.3f s\n",
              work, mode, f.requests, f.connects, f.tlsFull, f.tlsResumed, f.resent, f.seconds);
}

}  // namespace

// Options are read in name/value pairs; unknown names are skipped. A trailing name without a value
// is ignored.
int main(int argc, char** argv) {
  int rttMs = 40;
  std::string proxy = ORBISK_SOURCE_DIR "/../shared/tools/latency-proxy.py";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rtt-ms") == 0) rttMs = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--proxy") == 0) proxy = argv[i + 1];
  }
  const std::string https = Env("S3_ENDPOINT"), plain = Env("S3_ENDPOINT_HTTP");
  const std::string access = Env("S3_ACCESS_KEY"), secret = Env("S3_SECRET_KEY"), ca = Env("S3_CA_FILE");
  NetworkInit();
  // The CA file from S3_CA_FILE becomes the default for every TLS connection made from here on,
  // the relay included.
  SetDefaultTlsOptions(TlsOptions{true, ca});
  SetS3TraceHook(CountRequest);

  const int proxyPort = FreePort();
  const S3Endpoint direct = Endpoint(https);
  // The relay listens on the chosen loopback port and forwards to the server's host:port. The slow
  // endpoint speaks https to the relay instead of to the server.
  const pid_t proxyPid = StartProxy(proxy, proxyPort, direct.hostPort, rttMs);
  const S3Endpoint slow = Endpoint("https://127.0.0.1:" + std::to_string(proxyPort));

  // Set-up straight to the server over plain http: not measured.
  SetDefaultS3Endpoint(Endpoint(plain));
  // The process id in every bucket name keeps runs that overlap on one server apart.
  const std::string tag = std::to_string(::getpid());
  const S3Account listAccount{"bench-list-" + tag, access, secret, {}};
  if (S3CreateBucket(listAccount) != 200) return 1;
  // Thread t writes keys t, t + 8, t + 16 and so on, so the eight threads cover all 10,000 keys
  // exactly once.
  OnThreads(8, [&](int t) {
    for (int i = t; i < kListKeys; i += 8) {
      char key[64];
      // The hex suffix is i times the constant, wrapped to 32 bits and printed as eight digits.
      // The delete loop at the end rebuilds the same names this way.
      std::snprintf(key, sizeof key, "name/Root/picture-%05d.jpg:%08x", i, i * 2654435761u);
      (void)S3PutObject(listAccount, key, "x", false);
    }
  });
  const std::string dir = PrivateTempDir();
  std::vector<std::string> files;
  std::string bytes(kPictureBytes, '\0');
  for (int i = 0; i < kImports; ++i) {
    // Each file gets its own seed, i + 1 mixed into the constant. The 13/17/5 shift steps then
    // fill 3 MiB of bytes that differ from file to file.
    unsigned x = 2463534242u ^ static_cast<unsigned>(i + 1);
    for (char& c : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    files.push_back(dir + "/picture" + std::to_string(i) + ".jpg");
    std::ofstream(files.back(), std::ios::binary) << bytes;
  }
  std::vector<std::string> fetchKeys;
  const S3Account fetchAccount{"bench-fetch-" + tag, access, secret, {}};
  if (S3CreateBucket(fetchAccount) != 200) return 1;
  // Each fetch object is 3 MiB of one repeated letter, 'a' for the first. The fetch loop checks
  // only the size that comes back.
  for (int i = 0; i < kFetches; ++i) {
    fetchKeys.push_back("obj/" + std::to_string(i));
    std::string content(kPictureBytes, static_cast<char>('a' + i));
    if (S3PutObject(fetchAccount, fetchKeys.back(), content, false) != 200) return 1;
  }

  // The server's own time per listing page, straight over loopback: the
  // part of the listing that no client can save.
  SetDefaultS3Endpoint(direct);
  // Pages are requested with the last key as marker until a page no longer says IsTruncated true.
  // A failed page ends the whole run.
  const auto listAll = [&](Figures& f) {
    std::string marker;
    int keys = 0;
    for (;;) {
      std::string body;
      if (S3ListPage(listAccount, marker, &body) != 200) std::exit(1);
      ++f.pages;
      keys += CountKeys(body);
      if (body.find("<IsTruncated>true</IsTruncated>") == std::string::npos) break;
      marker = LastKey(body);
    }
    if (keys != kListKeys) std::fprintf(stderr, "bench_s3: listed %d keys\n", keys);
  };
  // Straight https to the server with no relay. This gives the server's own time for the listing.
  const Figures baseline = Measure(listAll);
  Print("list", "loopback, no relay", baseline);

  SetDefaultS3Endpoint(slow);
  struct Mode {
    const char* name;
    bool reuse;
  };
  // One connection per request is measured first, then kept connections, all through the relay.
  const Mode modes[] = {{"one connection/request", false}, {"kept connections", true}};
  Figures list[2], import[2], fetch[2];
  for (int m = 0; m < 2; ++m) {
    SetConnectionReuse(modes[m].reuse);
    list[m] = Measure(listAll);
    Print("list", modes[m].name, list[m]);

    FileManager importFiles;
    // Each mode imports into its own bucket, which is destroyed after the import.
    const std::string importBucket = "bench-import-" + tag + "-" + std::to_string(m);
    if (importFiles.SetAccount(importBucket, access, secret) != 200 || importFiles.CreateBucket() != 200) return 1;
    import[m] = Measure([&](Figures&) {
      BackgroundWorkers workers;
      workers.SetFiles(&importFiles);
      for (const auto& path : files) workers.QueueImport(kNoTarget, 0, path, "Root", 0);
      // Polling every 5 ms can add up to about 5 ms after the last import finishes.
      while (workers.QueuedCount() > 0 || workers.RunningCount() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    Print("import", modes[m].name, import[m]);
    importFiles.DestroyBucket();

    fetch[m] = Measure([&](Figures&) {
      OnThreads(kFetchThreads, [&](int t) {
        // With 20 objects and 4 threads, thread t fetches t, t + 4, t + 8, t + 12 and t + 16, five
        // each.
        for (int i = t; i < kFetches; i += kFetchThreads) {
          std::string body;
          bool encrypted = false;
          if (S3GetObject(fetchAccount, fetchKeys[i], &body, &encrypted) != 200 || body.size() != kPictureBytes)
            std::fprintf(stderr, "bench_s3: fetch %d failed\n", i);
        }
      });
    });
    Print("fetch", modes[m].name, fetch[m]);
  }

  // The goal allows 1.2 round trips per page. For example, 10 pages at 40 ms give 1.2 × 10 × 0.040
  // = 0.48 s.
  const double rtt = rttMs / 1000.0;
  std::printf("listing goal: %.3f s <= 1.2 x %d pages x %.3f s = %.3f s (server time without relay %.3f s)\n",
              list[1].seconds, list[1].pages, rtt, 1.2 * list[1].pages * rtt, baseline.seconds);
  std::printf("connections goal: list %lld <= 1, import %lld <= %d, fetch %lld <= %d (+ reconnects)\n",
              list[1].connects, import[1].connects, BackgroundWorkers::kThreadCount, fetch[1].connects,
              kFetchThreads);
  // Kept-connection time over one-connection time, so a value below 1 means reuse was faster.
  std::printf("RATIO list %.3f\n", list[1].seconds / list[0].seconds);
  std::printf("RATIO import %.3f\n", import[1].seconds / import[0].seconds);
  std::printf("RATIO fetch %.3f\n", fetch[1].seconds / fetch[0].seconds);

  // Clean-up straight to the server again.
  SetConnectionReuse(true);
  // Clean-up goes back to plain http straight to the server, like the set-up, so it is not slowed
  // by the relay.
  SetDefaultS3Endpoint(Endpoint(plain));
  OnThreads(8, [&](int t) {
    for (int i = t; i < kListKeys; i += 8) {
      char key[64];
      std::snprintf(key, sizeof key, "name/Root/picture-%05d.jpg:%08x", i, i * 2654435761u);
      (void)S3DeleteObject(listAccount, key);
    }
  });
  for (const auto& key : fetchKeys) (void)S3DeleteObject(fetchAccount, key);
  (void)S3DeleteBucket(listAccount);
  (void)S3DeleteBucket(fetchAccount);
  for (const auto& path : files) std::remove(path.c_str());
  ::kill(proxyPid, SIGTERM);
  ::waitpid(proxyPid, nullptr, 0);
  return 0;
}

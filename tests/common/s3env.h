// The local S3 server that integration tests talk to, as handed over in the
// environment by `eval "$(scripts/local-s3.sh start)"` (test.sh and CI do it).
//
//   TEST(Something, AgainstServer) {
//     ASSERT_S3_ENV();
//     const auto& env = s3test::S3Env();
//     std::string bucket = s3test::UniqueBucket("files");
//     ...
//   }
//
// A missing variable is a failure, never a skip: a suite that quietly skips
// everything it exists for would pass on a broken set-up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <unistd.h>

namespace s3test {

struct LocalS3Config {
  std::string endpoint;      // S3_ENDPOINT, "https://127.0.0.1:PORT"
  std::string endpointHttp;  // S3_ENDPOINT_HTTP, "http://127.0.0.1:PORT"
  std::string accessKey;     // S3_ACCESS_KEY
  std::string secretKey;     // S3_SECRET_KEY
  std::string caFile;        // S3_CA_FILE, the CA that signed the server's certificate
  std::string missing;       // names of the variables not set, empty when complete

  bool Complete() const { return missing.empty(); }
};

inline LocalS3Config ReadS3Env() {
  LocalS3Config env;
  auto get = [&env](const char* name, std::string& out) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      out = v;
    } else {
      if (!env.missing.empty()) env.missing += ", ";
      env.missing += name;
    }
  };
  get("S3_ENDPOINT", env.endpoint);
  get("S3_ENDPOINT_HTTP", env.endpointHttp);
  get("S3_ACCESS_KEY", env.accessKey);
  get("S3_SECRET_KEY", env.secretKey);
  get("S3_CA_FILE", env.caFile);
  return env;
}

inline const LocalS3Config& S3Env() {
  static const LocalS3Config env = ReadS3Env();
  return env;
}

// A bucket name no other run has used: prefix, process id, start time and a
// counter. Bucket names are global on a server shared by several developers
// and by repeated runs, and a leftover bucket from a crashed run must not
// turn the next run's "create" into a conflict. Lower case digits and "-"
// only, at most 63 characters, as S3 requires.
inline std::string UniqueBucket(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  static const long long started =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch()).count();
  std::string name = "t-";
  name.append(prefix.substr(0, 24));
  name += "-" + std::to_string(static_cast<long long>(getpid())) + "-" +
          std::to_string(started % 100000000) + "-" + std::to_string(counter++);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) c = '-';
  }
  return name;
}

}  // namespace s3test

#if __has_include("s3connection.h")  // the helpers below serve the suites that link the S3 layer
#include "s3connection.h"
#include "network.h"

namespace s3test {

// Certificate checks on, trusting only the authority of the local server.
inline TlsOptions LocalTls() {
  TlsOptions tls;
  tls.verify = true;
  tls.caFile = S3Env().caFile;
  return tls;
}

// Sends every connection made from now on to the local server: over https
// with LocalTls(), or over plain http (bulk set-ups that would spend their
// time in handshakes). False when the environment is incomplete or names no
// usable endpoint.
inline bool UseLocalS3(bool plainHttp = false) {
  const LocalS3Config& env = S3Env();
  if (!env.Complete()) return false;
  NetworkInit();
  S3Endpoint endpoint;
  if (ParseS3Endpoint(plainHttp ? env.endpointHttp : env.endpoint, &endpoint) != 0) return false;
  SetDefaultS3Endpoint(endpoint);
  SetDefaultTlsOptions(LocalTls());
  return true;
}

// Bytes that hold every value and differ per seed, without a file on disk:
// payloads that must come back from the server byte for byte.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = 2463534242u ^ seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

}  // namespace s3test
#endif

#define ASSERT_S3_ENV()                                                      \
  ASSERT_TRUE(::s3test::S3Env().Complete())                                  \
      << "local S3 server not configured, missing " << ::s3test::S3Env().missing \
      << "; start one with: eval \"$(scripts/local-s3.sh start)\""

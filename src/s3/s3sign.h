// The S3 REST request signature. HeaderList::Sign lives in s3sign.cpp;
// this header holds what callers and tests need around it.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "bodysource.h"
#include "namevaluelist.h"

// Longest string to sign; a longer one is refused (kStatusTextTooLong) rather
// than signed in part, since the service would reject a signature over
// different text anyway and the cut would hide the real cause.
inline constexpr std::size_t kStringToSignMax = 16383;

// Name of the diagnostic file in the working directory, rewritten by every
// Sign call: it shows the exact bytes signed when the service answers
// SignatureDoesNotMatch.
inline constexpr const char* kSignDumpFile = "canstr.txt";

// Seconds since the epoch; the source of the "Date" header that Sign adds.
using SignClock = std::time_t (*)();
// nullptr restores the system clock. Tests pin the clock to fixed dates.
void SetSignClock(SignClock clock);

// "Tue, 09 Dec 2008 14:03:27 GMT": English names and a 24-hour clock whatever
// the process locale, since the service parses only this form.
std::string FormatHttpDate(std::time_t seconds);

// Steps of Sign before the MAC: adds "Date" when missing, lower-cases the
// header names in place and builds the canonical text. Returns 0 or
// kStatusTextTooLong.
[[nodiscard]] int BuildStringToSign(HeaderList& table, std::string& out);

// Writes the dump of one string to sign to file; false when it cannot be
// created (signing goes on without it).
bool WriteSignDump(const std::string& stringToSign, const char* path);

// ---- Signature Version 4 (AWS4-HMAC-SHA256) ----

// The SHA-256 of no bytes, the payload hash of every request without a body.
inline constexpr const char* kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Lower-case hex SHA-256 of the bytes, through OpenSSL's EVP (which uses the
// CPU's SHA instructions where there are any).
std::string Sha256Hex(const void* data, std::size_t length);
// The same over one whole pass of an upload body read in pieces; 0, or the
// source's failure.
[[nodiscard]] int Sha256HexOfSource(BodySource& source, std::string* hex);

// "20130524T000000Z", the x-amz-date form.
std::string FormatAmzDate(std::time_t seconds);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX with upper-case digits; "/"
// stays when keepSlash (paths), else becomes %2F (query names and values).
std::string AwsUriEncode(std::string_view text, bool keepSlash);

// What a v4 signature is made of, for tests and the dump file.
struct SignV4Parts {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signedHeaders;  // "host;x-amz-content-sha256;x-amz-date"
  std::string scope;          // "20130524/us-east-1/s3/aws4_request"
};

// Adds "x-amz-date" when missing (from the sign clock) and "x-amz-content-sha256"
// when missing (the empty payload's hash), lower-cases the header names in
// place, and builds the canonical request and string to sign for region. The
// table's resource is the path and query as sent; both are decoded and encoded
// again the canonical way, so a caller's own escaping does not matter. Signed:
// host, content-type, content-md5, date, range and every x-amz-* header; the
// others (content-length, If-Match, ...) travel unsigned. Returns 0 or
// kStatusTextTooLong.
[[nodiscard]] int BuildSignV4(HeaderList& table, std::string_view region, SignV4Parts* out);

// BuildSignV4, then sets "Authorization" to the AWS4-HMAC-SHA256 credential,
// the signed header names and the signature. The signing key comes from a
// small cache per secret, day and region.
[[nodiscard]] int SignV4(HeaderList& table, std::string_view region);

// The S3 REST request signature. HeaderList::Sign lives in s3sign.cpp;
// this header holds what callers and tests need around it.
#pragma once

#include <ctime>
#include <string>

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

// encrypt / decrypt: the repository's stored format for one file, so people
// can read or make it without the program.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_util.h"
#include "payloadcipher.h"

namespace {

int Fail(const char* command, const std::string& reason) {
  std::fprintf(stderr, "orbisk-cli %s: %s\n", command, reason.c_str());
  return kCliFail;
}

// Takes args by value so the option can be removed from a local copy; after that exactly IN and
// OUT must remain. A missing --passphrase-file, or one with no value after it, ends in the usage
// message.
int RunCrypt(const char* command, CliArgs args, bool encrypt) {
  std::string passFile;
  bool missingValue = false;
  const bool hasPassFile = CliTakeOption(args, "--passphrase-file", passFile, missingValue);
  if (!hasPassFile || args.size() != 2) return CliUsage(command);
  for (const auto& a : args) {
    // Only words longer than one character count as options, so a lone "-" passes as IN or OUT.
    if (a.size() > 1 && a[0] == '-') return CliUsage(command);  // an option we do not know
  }
  const std::string& inPath = args[0];
  const std::string& outPath = args[1];

  std::string error;
  std::string passphrase;
  // The passphrase is read before the input, and the whole input is held in memory.
  if (!ReadPassphraseFile(passFile, passphrase, error)) return Fail(command, error);
  std::string input;
  if (!ReadWholeFile(inPath, input, error)) return Fail(command, error);

  const PayloadCipher cipher(passphrase);
  std::vector<std::uint8_t> output;
  const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
  const int st = encrypt ? cipher.EncryptBuffer(in, input.size(), output)
                         : cipher.DecryptBuffer(in, input.size(), output);
  // On any cipher failure the command returns before writing, so OUT is left untouched.
  if (st != kCipherOk) return Fail(command, inPath + ": " + CipherStatusText(st));
  // A view over the output vector's bytes, handed to the writer without copying them into a
  // string.
  const std::string_view bytes(reinterpret_cast<const char*>(output.data()), output.size());
  if (!WriteFileAtomically(outPath, bytes, error)) return Fail(command, error);
  return kCliOk;
}

// Both commands share one path; only the direction of the cipher differs.
int RunEncrypt(const CliArgs& args) { return RunCrypt("encrypt", args, true); }
int RunDecrypt(const CliArgs& args) { return RunCrypt("decrypt", args, false); }

const CliRegistrar kEncrypt{{"encrypt", "encrypt IN OUT --passphrase-file F",
                              "write IN in the repository's encrypted form to OUT; the passphrase is the first "
                              "line of F (\"-\": standard input)",
                              RunEncrypt}};
const CliRegistrar kDecrypt{{"decrypt", "decrypt IN OUT --passphrase-file F",
                              "write the plain bytes of the encrypted file IN to OUT; fails, writing nothing, when "
                              "IN does not decrypt (mostly a wrong passphrase)",
                              RunDecrypt}};

}  // namespace

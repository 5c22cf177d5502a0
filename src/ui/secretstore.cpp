#include "secretstore.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <atomic>

#ifdef ORBISK_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

#include "settings.h"
#include "settingsfile.h"

namespace {

enum : int { kUntried, kWorking, kOff };
std::atomic<int> keyringState{kUntried};

bool SwitchedOn() {
  const char* mode = std::getenv("ORBISK_SECRETS");
  if (mode != nullptr && std::strcmp(mode, "file") == 0) return false;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && *bus != '\0';
}

#ifdef ORBISK_KEYCHAIN

constexpr char kService[] = "Orbisk";

// orbisk-cli has no application object, and the keyring's answers arrive
// through an event loop, which needs one. It stays for the rest of the
// process. Qt sets the C locale from the environment on the way; the
// command's own number formatting must not change with it.
void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "orbisk-cli";
  static char* argv[] = {name, nullptr};
  const char* current = std::setlocale(LC_ALL, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  static QCoreApplication* const app = new QCoreApplication(argc, argv);
  (void)app;
  std::setlocale(LC_ALL, saved.c_str());
}

// Runs one request until it ends or the time is up. The user's clicks wait
// meanwhile: the window must not start another command in the middle of a
// save. A request that never ended is left to delete itself should it ever
// end, and the keyring is not asked again in this process.
KeyringResult Run(QKeychain::Job* job, bool missingIsDone, std::string* value) {
  EnsureApplication();
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
    finished = true;
    loop.quit();
  });
  QTimer::singleShot(kKeyringTimeoutMs, &loop, &QEventLoop::quit);
  job->start();
  // A job refused at once ends inside start(); quit() before exec() would be lost.
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (!finished) {
    job->setAutoDelete(true);
    keyringState = kOff;
    return KeyringResult::kFailed;
  }
  KeyringResult result = KeyringResult::kFailed;
  if (job->error() == QKeychain::NoError) {
    result = KeyringResult::kDone;
    if (value != nullptr) *value = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData().toStdString();
  } else if (job->error() == QKeychain::EntryNotFound) {
    result = missingIsDone ? KeyringResult::kDone : KeyringResult::kNotFound;
  }
  delete job;
  int untried = kUntried;
  if (result == KeyringResult::kFailed) keyringState = kOff;
  else keyringState.compare_exchange_strong(untried, kWorking);
  return result;
}

#endif

}  // namespace

bool KeyringEnabled() {
#ifdef ORBISK_KEYCHAIN
  return keyringState != kOff && SwitchedOn();
#else
  return false;
#endif
}

bool KeyringGaveUp() { return keyringState == kOff; }

bool KeyringWorks(const std::string& settingsPath) {
  if (!KeyringEnabled()) return false;
  if (keyringState == kUntried) {
    std::string ignored;
    (void)KeyringRead("secretKey", settingsPath, &ignored);
  }
  return KeyringEnabled() && keyringState == kWorking;
}

std::string KeyringEntryKey(const std::string& name, const std::string& settingsPath) {
  return name + " " + settingsPath;
}

KeyringResult KeyringRead(const std::string& name, const std::string& settingsPath, std::string* value) {
  if (!KeyringEnabled()) return KeyringResult::kFailed;
#ifdef ORBISK_KEYCHAIN
  auto* job = new QKeychain::ReadPasswordJob(kService);
  job->setKey(QString::fromStdString(KeyringEntryKey(name, settingsPath)));
  return Run(job, false, value);
#else
  return KeyringResult::kFailed;
#endif
}

KeyringResult KeyringWrite(const std::string& name, const std::string& settingsPath, const std::string& value) {
  if (!KeyringEnabled()) return KeyringResult::kFailed;
#ifdef ORBISK_KEYCHAIN
  auto* job = new QKeychain::WritePasswordJob(kService);
  job->setKey(QString::fromStdString(KeyringEntryKey(name, settingsPath)));
  // Text shows as itself in the desktop's keyring manager; bytes that are no
  // UTF-8 are stored as bytes, so they come back unchanged.
  const QByteArray bytes(value.data(), static_cast<qsizetype>(value.size()));
  const QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() == bytes && !bytes.contains('\0')) job->setTextData(text);
  else job->setBinaryData(bytes);
  return Run(job, false, nullptr);
#else
  return KeyringResult::kFailed;
#endif
}

KeyringResult KeyringErase(const std::string& name, const std::string& settingsPath) {
  if (!KeyringEnabled()) return KeyringResult::kFailed;
#ifdef ORBISK_KEYCHAIN
  auto* job = new QKeychain::DeletePasswordJob(kService);
  job->setKey(QString::fromStdString(KeyringEntryKey(name, settingsPath)));
  return Run(job, true, nullptr);
#else
  return KeyringResult::kFailed;
#endif
}

std::string SecretsPlaceSentence(bool inKeyring, const std::string& settingsPath) {
  if (inKeyring) return "Secrets are kept in the desktop's keyring.";
  std::string shown = settingsPath;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    std::string prefix(home);
    if (prefix.back() != '/') prefix += '/';
    if (shown.compare(0, prefix.size(), prefix) == 0) shown = "~/" + shown.substr(prefix.size());
  }
  return "Secrets are kept in the settings file " + shown + ", readable by you only.";
}

std::string SecretsPlaceSentence() {
  const std::string path = SettingsFilePath(Settings::kSection);
  return SecretsPlaceSentence(KeyringWorks(path), path);
}

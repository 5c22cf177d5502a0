// A main window for tests: settings in a private directory, and a runner in
// place of the network that records every background item and answers with
// the statuses the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mainwindow.h"
#include "backgroundworkers.h"
#include "s3env.h"
#include "tempconfig.h"

// Settings for the local server's account and the given bucket, on its TLS
// endpoint, the bucket name taken as it is.
inline Settings LocalAccount(const std::string& bucket) {
  const auto& env = s3test::S3Env();
  Settings c;
  c.accessId = env.accessKey;
  c.secretKey = env.secretKey;
  c.bucketName = bucket;
  c.combinebucketname = 0;
  c.endpoint = env.endpoint;
  return c;
}

// The same with the certificate checked and pictures, names and folder tree
// encrypted under a remembered passphrase.
inline Settings EncryptedLocalAccount(const std::string& bucket) {
  Settings c = LocalAccount(bucket);
  c.verifyTls = 1;
  c.encryptionKey = "correct horse";
  c.rememberKey = 1;
  c.encryptNames = 1;
  c.encryptMeta = 1;
  return c;
}

// Processes events until done() holds or timeoutMs pass; returns done().
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// Waits until the window's background work has run and its results were
// handled: the workers post just after an item leaves the running list, so a
// short pump follows.
inline bool WaitIdle(MainWindow& mainWindow, int timeoutMs = 10000) {
  const bool idle = PumpUntil(
      [&] { return mainWindow.Workers().QueuedCount() == 0 && mainWindow.Workers().RunningCount() == 0; }, timeoutMs);
  PumpFor(20);
  return idle;
}

class RecordingRunner : public WorkRunner {
 public:
  struct Item {
    int op;
    std::string name, localPath, folder, text;
    int flags;
  };

  int Attempt(WorkItem& work) override {
    std::lock_guard lock(mu_);
    items_.push_back({work.op, work.name, work.localPath, work.folder, work.text, work.flags});
    if (work.op == kWorkCheckPassphrase) {
      work.flags = passphraseVerdict;
      work.text = passphraseEvidence;
    }
    if (work.op == kWorkGetMeta && S3Succeeded(status[kWorkGetMeta])) {
      work.data = folders + std::string(1, '\0');
      work.dataLength = static_cast<int>(work.data.size());
    }
    auto it = status.find(work.op);
    return it == status.end() ? 200 : it->second;
  }

  std::vector<Item> Items() {
    std::lock_guard lock(mu_);
    return items_;
  }
  std::vector<Item> Of(int op) {
    std::vector<Item> out;
    for (const Item& i : Items())
      if (i.op == op) out.push_back(i);
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    items_.clear();
  }

  // Set before the window is made; read by the workers.
  std::map<int, int> status{{kWorkGetMeta, 404}};
  std::string folders;  // the stored tree text when GETMETA answers 200
  // What the passphrase check finds (PassphraseCheck verdict and evidence).
  int passphraseVerdict = 0;
  std::string passphraseEvidence;

 private:
  static bool S3Succeeded(int s) { return s == 200 || s == 204; }
  std::mutex mu_;
  std::vector<Item> items_;
};

// Answers message boxes in order, one answer each, and records them.
class BoxScript {
 public:
  struct Seen {
    QString title, text;
  };

  explicit BoxScript(std::vector<QMessageBox::StandardButton> answers) : answers_(std::move(answers)) {
    timer_ = new QTimer(qApp);
    timer_->setInterval(5);
    QObject::connect(timer_, &QTimer::timeout, [this] { Poll(); });
    timer_->start();
  }
  ~BoxScript() { timer_->deleteLater(); }

  std::vector<Seen> seen;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    seen.push_back({box->windowTitle(), box->text()});
    const std::size_t n = seen.size() - 1;
    QMessageBox::StandardButton answer = n < answers_.size() ? answers_[n] : QMessageBox::Ok;
    // Closing from the timer's own call would nest the next box's event loop
    // inside this one; leave first.
    QPointer<QMessageBox> p(box);
    QTimer::singleShot(0, [p, answer] {
      if (!p) return;
      if (QAbstractButton* b = p->button(answer)) b->click();
      else p->reject();
    });
  }

  std::vector<QMessageBox::StandardButton> answers_;
  QTimer* timer_;
};

// Settings with an account whose endpoint refuses connections, so that
// nothing done directly on the window thread can reach a real service.
inline void WriteTestSettings(int encryptMeta = 0) {
  Settings c;
  c.accessId = "AKID";
  c.secretKey = "secret";
  c.bucketName = "pics";
  c.endpoint = "http://127.0.0.1:9";
  c.encryptMeta = encryptMeta;
  ASSERT_TRUE(c.Save());
}

inline bool LogHas(MainWindow& mainWindow, const QString& part) {
  for (int i = 0; i < mainWindow.connectionLog->count(); ++i)
    if (mainWindow.connectionLog->item(i)->text().contains(part)) return true;
  return false;
}

// Selects the folder node with this path; false when there is none.
inline bool SelectFolder(MainWindow& mainWindow, const std::string& path) {
  QTreeWidgetItemIterator it(mainWindow.folderTree);
  for (; *it; ++it) {
    if (MainWindow::NodePath(*it) == path) {
      mainWindow.folderTree->setCurrentItem(*it);
      return true;
    }
  }
  return false;
}

inline std::string NameKey(const std::string& path, char hashDigit) {
  return "name/" + path + ":" + std::string(40, hashDigit);
}

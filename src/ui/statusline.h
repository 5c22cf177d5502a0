// The status bar: where the window is connected, whether pictures are
// encrypted, and the work still under way, so a slow server shows without
// reading the log.
#pragma once

#include <QString>
#include <map>

class QLabel;
class QMainWindow;

struct StatusState {
  enum Connection { kNotConnected, kConnecting, kConnected };
  Connection connection = kNotConnected;
  QString where;   // "s3.example.com/bucket"
  QString reason;  // why not connected, in words
  bool encrypted = false;
  int listed = 0;  // names in the listing while connecting
  // Import batches under way, by dialog: files finished and files chosen.
  std::map<const void*, std::pair<int, int>> imports;
  // Deletions of this batch: finished and queued; the batch ends when they meet.
  int deletesDone = 0;
  int deletesTotal = 0;
};

// "Connected to s3.example.com/bucket", "Connecting to …", "Not connected: reason".
QString ConnectionText(const StatusState& state);
// The work under way: "Listing… 12,000 names", "Importing 3 of 40",
// "Deleting 2 of 5", joined by " · "; empty when idle.
QString WorkText(const StatusState& state);
// "host[:port]/bucket" of an endpoint setting ("https://host:port/", "host").
QString EndpointAndBucket(const std::string& endpoint, const std::string& bucket);
// Why a listing that should have connected did not, in words.
QString ConnectionProblem(int status, const std::string& bucket);
// A count as the user's language writes it ("12,000" in English).
QString CountText(long long n);

// The labels of the status bar; the window fills them from its state.
struct StatusLabels {
  QLabel* connection = nullptr;
  QLabel* encryption = nullptr;
  QLabel* work = nullptr;
};
StatusLabels BuildStatusBar(QMainWindow* window);
void ShowStatus(const StatusLabels& labels, const StatusState& state);

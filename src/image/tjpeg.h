// The decode thread behind one slot of the decode pool.
#pragma once

#include <atomic>
#include <thread>

struct JpegPoolEntry;

class TJpegThread {
 public:
  // Starts at once; the slot must be fully set up.
  explicit TJpegThread(JpegPoolEntry& slot);
  // Stops and joins (see Stop).
  ~TJpegThread();
  TJpegThread(const TJpegThread&) = delete;
  TJpegThread& operator=(const TJpegThread&) = delete;

  // Asks the thread to end after the decode in hand, without announcing it.
  // The preview pool's threads are never stopped.
  void Stop();

 private:
  void Execute();
  void Announce();
  void Decode();

  JpegPoolEntry& slot_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

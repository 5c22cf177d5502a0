// The decode thread behind one slot of the decode pool.
#pragma once

#include <atomic>
#include <thread>

struct DecodeSlot;

class DecodeThread {
 public:
  // Starts at once; the slot must be fully set up.
  explicit DecodeThread(DecodeSlot& slot);
  // Stops and joins (see Stop).
  ~DecodeThread();
  DecodeThread(const DecodeThread&) = delete;
  DecodeThread& operator=(const DecodeThread&) = delete;

  // Asks the thread to end after the decode in hand, without announcing it.
  // The preview pool's threads are never stopped.
  void Stop();

 private:
  void Execute();
  void Announce();
  void Decode();

  DecodeSlot& slot_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

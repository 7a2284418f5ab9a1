// Copies the database's write-ahead log into the database file from a thread of its own, so
// that the serving thread never waits for the disk: its commits only append to the log.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TBoCheckpointer {
 public:
  // Starts checkpointing Path every PeriodMs on its own connection.
  TBoCheckpointer(std::string Path, int PeriodMs);
  // Stops after the running checkpoint, if any.
  ~TBoCheckpointer();
  TBoCheckpointer(const TBoCheckpointer&) = delete;
  TBoCheckpointer& operator=(const TBoCheckpointer&) = delete;

 private:
  void Loop();

  std::string fPath;
  int fPeriodMs;
  std::mutex fMutex;
  std::condition_variable fWake;
  bool fStop = false;
  std::thread fThread;
};

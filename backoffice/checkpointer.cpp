// Background checkpoints of the back office's SQLite database.
#include "checkpointer.h"

#include <sqlite3.h>

#include <chrono>

TBoCheckpointer::TBoCheckpointer(std::string Path, int PeriodMs)
    : fPath(std::move(Path)), fPeriodMs(PeriodMs), fThread([this] { Loop(); }) {}

TBoCheckpointer::~TBoCheckpointer() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fStop = true;
  }
  fWake.notify_all();
  fThread.join();
}

void TBoCheckpointer::Loop() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(fPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return;  // the serving connection's own automatic checkpoints still bound the log
  }
  // A connection opens the log only once it has read the database; until then a checkpoint
  // does nothing.
  sqlite3_busy_timeout(db, 2000);
  sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  std::unique_lock<std::mutex> lock(fMutex);
  while (!fWake.wait_for(lock, std::chrono::milliseconds(fPeriodMs), [this] { return fStop; })) {
    lock.unlock();
    // Passive: copies what it can without waiting for, or blocking, the serving thread.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
  }
  sqlite3_close(db);
}

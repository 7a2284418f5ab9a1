// Test support shared by the loopback tests: the reference back office as a child process
// on ephemeral ports, a station-side link to one of its servers, and an event-loop wait.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lcommunicator_unit.h"
#include "qtimer_adapter.h"
#include "qudp_component.h"

#ifndef TAVELO_BACKOFFICE_BIN
#define TAVELO_BACKOFFICE_BIN ""
#endif

namespace e2e {

// Runs the event loop until Pred holds or TimeoutMs passes.
inline bool WaitFor(const std::function<bool()>& Pred, int TimeoutMs = 10000) {
  QElapsedTimer t;
  t.start();
  QTimer tick;
  tick.start(5);
  while (!Pred()) {
    if (t.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// A back office process with its own data directory, on three ephemeral ports.
class TBackOffice {
 public:
  ~TBackOffice() { Stop(); }

  bool Start(const QString& DataDir, const QStringList& Extra = {}) {
    fProcess = std::make_unique<QProcess>();
    QStringList args{"--data",         DataDir, "--articles-port", "0",
                     "--gestion-port", "0",     "--compta-port",   "0"};
    args += Extra;
    fProcess->start(QString::fromUtf8(TAVELO_BACKOFFICE_BIN), args);
    if (!fProcess->waitForStarted(10000)) return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 120000) {
      if (!fProcess->canReadLine() && !fProcess->waitForReadyRead(200)) {
        if (fProcess->state() == QProcess::NotRunning) return false;
        continue;
      }
      while (fProcess->canReadLine()) {
        const std::string line = fProcess->readLine().trimmed().toStdString();
        unsigned a = 0, g = 0, c = 0;
        if (std::sscanf(line.c_str(), "LISTENING articles=%u gestion=%u compta=%u", &a, &g, &c) ==
            3) {
          articles = static_cast<uint16_t>(a);
          gestion = static_cast<uint16_t>(g);
          compta = static_cast<uint16_t>(c);
          dbPath = (DataDir + "/tavelo_backoffice.sqlite").toStdString();
          return true;
        }
      }
    }
    return false;
  }

  // Sends Signal and returns the exit code (-1 when it did not end normally).
  int Stop(int Signal = SIGTERM) {
    if (!fProcess || fProcess->state() == QProcess::NotRunning) return -1;
    ::kill(static_cast<pid_t>(fProcess->processId()), Signal);
    if (!fProcess->waitForFinished(10000)) {
      fProcess->kill();
      fProcess->waitForFinished(2000);
      return -1;
    }
    log += fProcess->readAllStandardOutput().toStdString();
    errors += fProcess->readAllStandardError().toStdString();
    return fProcess->exitStatus() == QProcess::NormalExit ? fProcess->exitCode() : -1;
  }

  bool Running() const { return fProcess && fProcess->state() == QProcess::Running; }
  // The process id (0 when not running).
  int64_t Pid() const { return Running() ? fProcess->processId() : 0; }

  // What the back office printed so far (standard output, then standard error).
  std::string Output() {
    if (fProcess) {
      log += fProcess->readAllStandardOutput().toStdString();
      errors += fProcess->readAllStandardError().toStdString();
    }
    return log + errors;
  }

  // Rows of a query on the database file, every column as text.
  std::vector<std::vector<std::string>> Query(const std::string& Sql,
                                              const std::vector<std::string>& Params = {}) const {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      ADD_FAILURE() << "cannot open " << dbPath;
      return rows;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, Sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
      for (size_t i = 0; i < Params.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), Params[i].c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const unsigned char* t = sqlite3_column_text(st, c);
          row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        rows.push_back(std::move(row));
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  // First column of every row of a query.
  std::vector<std::string> QueryColumn(const std::string& Sql) const {
    std::vector<std::string> out;
    for (auto& row : Query(Sql)) out.push_back(row.empty() ? std::string() : std::move(row[0]));
    return out;
  }

  // How many rows Table holds (-1 when the database does not say).
  int Rows(const std::string& Table) const {
    const auto n = QueryColumn("SELECT COUNT(*) FROM " + Table);
    return n.empty() ? -1 : std::stoi(n[0]);
  }

  uint16_t articles = 0, gestion = 0, compta = 0;
  std::string dbPath;
  std::string log;     // stdout, once stopped or read by Output
  std::string errors;  // stderr, once stopped or read by Output

 private:
  std::unique_ptr<QProcess> fProcess;
};

// One of the station's links to a server: the real component and communicator.
class TLink {
 public:
  explicit TLink(uint16_t Port) {
    fLink = std::make_unique<TClientCommunicator>(
        &fComponent, "127.0.0.1", Port,
        [this](const std::string& Id, const std::string& Msg) { replies.emplace_back(Id, Msg); },
        "", QTimerFactory());
  }
  void Send(const std::string& Word, const std::string& Payload) {
    fLink->SendWithLengthManagement(Payload, Word);
  }
  // The payload of the next reply with this word (consumed), waiting up to TimeoutMs.
  std::optional<std::string> Reply(const std::string& Word, int TimeoutMs = 10000) {
    std::optional<std::string> out;
    WaitFor(
        [&] {
          auto it = std::find_if(replies.begin(), replies.end(),
                                 [&](const auto& r) { return r.first == Word; });
          if (it == replies.end()) return false;
          out = it->second;
          replies.erase(it);
          return true;
        },
        TimeoutMs);
    return out;
  }
  // Sends and waits for the reply.
  std::optional<std::string> Ask(const std::string& Word, const std::string& Payload,
                                 int TimeoutMs = 10000) {
    Send(Word, Payload);
    return Reply(Word, TimeoutMs);
  }

  size_t Queued() const { return fLink->SendBuffer().size(); }
  // True when no request of Word awaits its reply or waits behind one.
  bool Idle(const std::string& Word) const {
    return !fLink->Awaits(Word) && fLink->WaitingRequests(Word) == 0;
  }

  std::vector<std::pair<std::string, std::string>> replies;

 private:
  TQUdpComponent fComponent;
  std::unique_ptr<TClientCommunicator> fLink;
};

}  // namespace e2e

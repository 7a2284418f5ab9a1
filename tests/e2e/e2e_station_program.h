// The station program at a desk, for the end-to-end tests that drive it: its own process and
// directory on a private X display (Xvfb with a window manager, see xvfb/xvfb_server.h), scans
// typed through the X server with xdotool, and what it wrote: the desk journal and the
// outboxes of the confirmed delivery.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_backoffice.h"
#include "ljournal_unit.h"

#ifndef TAVELO_STATION_BIN
#define TAVELO_STATION_BIN ""
#endif

namespace e2e {

inline const char* const kFactWords[] = {"ADDCIP13", "ADDLOTETPEREMPTION", "ADDBARCODE",
                                         "ARTICLESCAN", "ARTICLESCANSTOCK"};

// The articles of the two invoices the desk follows (sample data), with the CIP13 their packs
// carry; and two articles of neither, scanned by their plain barcode.
struct TArticle {
  const char* code;
  const char* cip13;
  const char* invoice;
};
inline const TArticle kFollowed[] = {
    {"3526547", "3400935265470", "FA37140"}, {"3274241", "3400932742417", "FA37140"},
    {"3487132", "3400934871320", "FA37140"}, {"3568942", "3400935689429", "FA37140"},
    {"3131783", "3400931317838", "FA37141"}, {"3529422", "3400935294220", "FA37141"},
    {"3074507", "3400930745076", "FA37141"}, {"3257099", "3400932570997", "FA37141"},
    {"3135657", "3400931356578", "FA37141"}, {"3517904", "3400935179040", "FA37141"},
};
inline const char* const kPlain[] = {"3400932954506", "3400932268801"};

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A DataMatrix of a pack: GTIN, expiry at the end of 2030, the lot last (no separator needed).
inline std::string DataMatrix(const TArticle& A, const std::string& Lot) {
  return std::string(",010") + A.cip13 + "17301231" + "10" + Lot;
}

// Field K (0 = first) of a ";" payload.
inline std::string Field(const std::string& Payload, int K) {
  std::istringstream in(Payload);
  std::string f;
  for (int i = 0; i <= K; ++i)
    if (!std::getline(in, f, ';')) return "";
  return f;
}

inline bool XDoWait(const QStringList& Args, int TimeoutMs, QString* Out = nullptr) {
  QProcess p;
  p.start("xdotool", Args);
  if (!p.waitForFinished(TimeoutMs)) {
    p.kill();
    p.waitForFinished(2000);
    return false;
  }
  if (Out) *Out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// XDoWait again until it succeeds or TimeoutMs have passed: on a loaded machine the window
// manager may answer a search or an activation late, or refuse one while it maps the window.
inline bool XDoUntil(const QStringList& Args, int TimeoutMs, QString* Out = nullptr) {
  QElapsedTimer t;
  t.start();
  while (true) {
    const int left = TimeoutMs - static_cast<int>(t.elapsed());
    if (left <= 0) return false;
    if (XDoWait(Args, left, Out)) return true;
    QThread::msleep(100);
  }
}

class TStationProgram {
 public:
  // Dir: the station's working directory (created with its Data/); Display: the X display.
  TStationProgram(const QString& Dir, const std::string& Display) : fDir(Dir), fDisplay(Display) {
    QDir().mkpath(fDir + "/Data");
  }
  ~TStationProgram() { Kill(); }

  const QString& Dir() const { return fDir; }

  // The station's ./Data/: the repository's tables and settings naming the three servers'
  // ports (articles, gestion, compta) on 127.0.0.1.
  void WriteData(const std::vector<uint16_t>& Ports) const {
    const QDir repoData(QString(TAVELO_SOURCE_DIR) + "/Data");
    for (const QString& db : repoData.entryList({"*.db"}, QDir::Files)) {
      QFile::remove(fDir + "/Data/" + db);
      QFile::copy(repoData.filePath(db), fDir + "/Data/" + db);
    }
    std::ofstream ini((fDir + "/Data/Parametres.ini").toStdString(), std::ios::trunc);
    ini << "[general]\n";
    const char* names[] = {"Articles", "Gestion", "Compta"};
    for (size_t i = 0; i < 3; ++i)
      ini << names[i] << "ServerIP=127.0.0.1\n" << names[i] << "ServerPort=" << Ports[i] << "\n";
  }

  // Starts the station program and gives its window the keyboard.
  void Start() {
    fProcess = std::make_unique<QProcess>();
    fProcess->setWorkingDirectory(fDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(fDisplay));
    env.insert("QT_QPA_PLATFORM", "xcb");
    fProcess->setProcessEnvironment(env);
    fProcess->setStandardOutputFile(fDir + "/station.log", QIODevice::Append);
    fProcess->setStandardErrorFile(fDir + "/station.log", QIODevice::Append);
    fProcess->start(QString::fromUtf8(TAVELO_STATION_BIN), {});
    ASSERT_TRUE(fProcess->waitForStarted(10000));
    QString id;
    ASSERT_TRUE(XDoUntil({"search", "--sync", "--onlyvisible", "--pid",
                          QString::number(fProcess->processId()), "--name", "^Tavelo$"},
                         60000, &id));
    fWindow = id.split('\n').first();
    ASSERT_TRUE(XDoUntil({"windowactivate", "--sync", fWindow}, 60000));
  }

  void Kill() {
    if (!fProcess || fProcess->state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(fProcess->processId()), SIGKILL);
    fProcess->waitForFinished(10000);
    fProcess.reset();
  }

  // Types scans through the X server into whatever has the focus (the entry field).
  void Type(const std::vector<std::string>& Scans) const {
    std::string text;
    for (const std::string& s : Scans) text += s + "\n";
    ASSERT_TRUE(XDoWait({"type", "--delay", "0", "--", QString::fromStdString(text)}, 120000));
  }

  // The reports the desk journaled (first sendings only), every day's file.
  std::vector<TJournalEntry> Journal() const {
    const std::set<std::string> words(std::begin(kFactWords), std::end(kFactWords));
    std::vector<TJournalEntry> out;
    QStringList files = QDir(fDir).entryList({"journal-*.txt"}, QDir::Files);
    files.sort();
    for (const QString& f : files) {
      std::ifstream in((fDir + "/" + f).toStdString());
      std::string line;
      TJournalEntry e;
      while (std::getline(in, line))
        if (ParseJournalLine(line, e) && !e.Resent && words.count(e.Word)) out.push_back(e);
    }
    return out;
  }
  int JournaledScans() const {
    int n = 0;
    for (const TJournalEntry& e : Journal())
      if (e.Word == "ARTICLESCAN" || e.Word == "ARTICLESCANSTOCK") ++n;
    return n;
  }
  bool Journaled(const std::string& Word, const std::string& Part) const {
    for (const TJournalEntry& e : Journal())
      if (e.Word == Word && e.Payload.find(Part) != std::string::npos) return true;
    return false;
  }
  // Facts written to the outboxes and not confirmed yet.
  int WaitingInOutboxes() const {
    int waiting = 0;
    for (const char* s : {"articles", "gestion", "compta"}) {
      std::ifstream in((fDir + "/outbox-" + s + ".txt").toStdString());
      std::set<std::string> facts;
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string kind, number;
        if (!std::getline(f, kind, '\t') || !std::getline(f, number, '\t')) continue;
        if (kind == "F") facts.insert(number);
        if (kind == "C") facts.erase(number);
      }
      waiting += static_cast<int>(facts.size());
    }
    return waiting;
  }

  // Follows the two invoices and scans until a lot of each has been journaled, which tells
  // that the article list and both invoices reached the desk.
  void FollowInvoices() const {
    Type({"FA37140", "FA37141"});
    bool seen[2] = {false, false};
    // The article list comes in parts, each lost at the network's rate, and is asked again
    // with the link's back-off: up to minutes at 20 % loss.
    const int64_t until = NowMs() + 240000;
    for (int i = 0; NowMs() < until && !(seen[0] && seen[1]); ++i) {
      const TArticle& a = kFollowed[i % 2 == 0 ? 0 : 4];
      const std::string lot = "RDY" + std::to_string(i);
      const int before = JournaledScans();
      Type({DataMatrix(a, lot)});
      ASSERT_TRUE(WaitFor([&] { return JournaledScans() > before; }, 30000))
          << "the station did not journal a scan";
      if (Journaled("ADDLOTETPEREMPTION", ";" + lot + ";")) seen[i % 2] = true;
      if (!(seen[0] && seen[1])) WaitFor([] { return false; }, 1000);
    }
    ASSERT_TRUE(seen[0] && seen[1]) << "the invoices were never followed";
  }

  // Count DataMatrix scans of distinct lots (the article's invoice followed) and Plain scans
  // of articles of no followed invoice.
  static std::vector<std::string> Burst(const std::string& Tag, int Count, int Plain) {
    std::vector<std::string> scans;
    for (int i = 0; i < Count; ++i) {
      scans.push_back(DataMatrix(kFollowed[i % std::size(kFollowed)], Tag + std::to_string(i)));
      if (Plain > 0 && i % std::max(1, Count / Plain) == 0) {
        scans.push_back(kPlain[i % 2]);
        --Plain;
      }
    }
    return scans;
  }

 private:
  QString fDir;
  std::string fDisplay;
  QString fWindow;
  std::unique_ptr<QProcess> fProcess;
};

}  // namespace e2e

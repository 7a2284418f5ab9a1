// Pieces shared by the benchmarks: the generated catalogue and the bare split that load
// figures are compared with, the peak memory, and what a station window needs (./Data/, a
// message box that never blocks).
#pragma once
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "generator.h"
#include "ltrace_unit.h"

// A wholesaler's catalogue.
inline constexpr int32_t kArticles = 100000;

// The "GRILLEARTICLESTAVELO" payload of the kArticles generated articles, built once.
inline const std::string& Payload() {
  static const std::string payload = BoGenerateArticleListPayload(kArticles);
  return payload;
}

// The floor of any load: Payload split on ";" into views, nothing stored.
inline std::vector<std::string_view> SplitViews(const std::string& Payload) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t p = Payload.find(';', start);
    if (p == std::string::npos) {
      fields.emplace_back(Payload.data() + start, Payload.size() - start);
      return fields;
    }
    fields.emplace_back(Payload.data() + start, p - start);
    start = p + 1;
  }
}

// Peak resident memory of the process so far, in MB.
inline double PeakRssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The message box of a benchmark's station windows: records, never blocks.
inline TRecordingMessageBox& Box() {
  static TRecordingMessageBox box;
  return box;
}

// ./Data/ in the working directory: settings pointing the three links at these loopback
// ports (by default ports nobody serves), and the repository's reference tables.
inline bool WriteStationData(int Articles = 41901, int Gestion = 41902, int Compta = 41903) {
  if (!QDir().mkpath("Data")) return false;
  QFile ini("Data/Parametres.ini");
  if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const std::string text =
      "[general]\nArticlesServerIP=127.0.0.1\nArticlesServerPort=" + std::to_string(Articles) +
      "\nGestionServerIP=127.0.0.1\nGestionServerPort=" + std::to_string(Gestion) +
      "\nComptaServerIP=127.0.0.1\nComptaServerPort=" + std::to_string(Compta) + "\n";
  ini.write(text.data(), static_cast<qint64>(text.size()));
  ini.close();
  const QDir repoData(QString(TAVELO_SOURCE_DIR) + "/Data");
  for (const QString& db : repoData.entryList({"*.db"}, QDir::Files)) {
    QFile::remove("Data/" + db);
    QFile::copy(repoData.filePath(db), "Data/" + db);
  }
  return true;
}

// Runs the benchmarks the command line selects; 1 on an unknown argument.
inline int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The main of a benchmark of the station window: an offscreen application, the recording
// message box and ./Data/, then Check (false: exit status 1, nothing measured) and the
// benchmarks; Finish runs last, while the application still exists.
inline int StationBenchmarkMain(int argc, char** argv, const std::function<bool()>& Check,
                                const std::function<void()>& Finish = {}) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetMessageBox(&Box());
  int status = 1;
  if (WriteStationData() && (!Check || Check())) status = RunBenchmarks(argc, argv);
  if (Finish) Finish();
  SetMessageBox(nullptr);
  return status;
}

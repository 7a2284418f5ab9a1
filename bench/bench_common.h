// Pieces shared by the benchmarks: the bare split that load figures are compared with, and
// the ./Data/ a station window needs.
#pragma once
#include <QDir>
#include <QFile>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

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

// ./Data/ in the working directory: loopback ports nobody serves, the reference tables.
inline bool WriteStationData() {
  if (!QDir().mkpath("Data")) return false;
  QFile ini("Data/Parametres.ini");
  if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  ini.write(
      "[general]\nArticlesServerIP=127.0.0.1\nArticlesServerPort=41901\n"
      "GestionServerIP=127.0.0.1\nGestionServerPort=41902\n"
      "ComptaServerIP=127.0.0.1\nComptaServerPort=41903\n");
  ini.close();
  const QDir repoData(QString(TAVELO_SOURCE_DIR) + "/Data");
  for (const QString& db : repoData.entryList({"*.db"}, QDir::Files)) {
    QFile::remove("Data/" + db);
    QFile::copy(repoData.filePath(db), "Data/" + db);
  }
  return true;
}

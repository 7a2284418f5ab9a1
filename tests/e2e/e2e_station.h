// Test support for the station window against the reference back office: the back office
// started on sample data, the station's ./Data/ (settings pointing at it, the repository's
// reference tables) and the requests the station traced.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_backoffice.h"
#include "ltrace_unit.h"

namespace e2e {

inline void WriteFile(const QString& Path, const std::string& Text) {
  std::ofstream out(Path.toStdString(), std::ios::binary | std::ios::trunc);
  out << Text;
}

// The GS1 DataMatrix text of a pack, as the scanner types it.
inline std::string DataMatrix(const std::string& Cip13, const QDate& Expiry,
                              const std::string& Lot) {
  return ",010" + Cip13 + "17" + Expiry.toString("yyMMdd").toStdString() + "10" + Lot;
}

// The back office's sample files, one record a line.
struct TSamples {
  const char* articles;
  const char* invoices;
  const char* stockControl;
  const char* recorded;
};

// FA37160 of the MAIRIE wants paracetamol; FA37150 of the HALLES, ibuprofen, and is checked
// for stock.
inline const TSamples kMairieAndHallesInStock{
    "3295450;PARACETAMOL ARROW 1G CPR B/8;3400932954506\n"
    "3226880;IBUPROFENE MYLAN 400MG CPR PELL B/30;3400932268801\n",
    "FA37160;01/02/2024;CL00251;PHARMACIE DE LA MAIRIE;15\n"
    "+3295450;7;2.10;0.020\n"
    "FA37150;03/02/2024;CL00335;PHARMACIE DES HALLES;0\n"
    "+3226880;4;5.00;0.050\n",
    "FA37150\n", ""};

// Writes the samples into Tmp/samples; that folder.
inline QString WriteSamples(const QTemporaryDir& Tmp, const TSamples& S) {
  const QString samples = Tmp.filePath("samples");
  QDir().mkpath(samples);
  WriteFile(samples + "/articles.txt", S.articles);
  WriteFile(samples + "/invoices.txt", S.invoices);
  WriteFile(samples + "/stock_control.txt", S.stockControl);
  WriteFile(samples + "/recorded.txt", S.recorded);
  return samples;
}

// Writes the samples under Tmp and starts the back office on loopback with them; its data
// go to Tmp/bo.
inline bool StartWithSamples(TBackOffice& Bo, const QTemporaryDir& Tmp, const TSamples& S) {
  const QString samples = WriteSamples(Tmp, S);
  return Bo.Start(Tmp.filePath("bo"), {"--bind", "127.0.0.1", "--samples", samples});
}

// ./Data/Parametres.ini pointing the station's three links at the back office.
inline void WriteStationSettings(const TBackOffice& Bo) {
  // The station there starts without facts left waiting by an earlier one in this directory
  // (another case's desk): they would go to this back office.
  for (const QString& f : QDir(".").entryList({"outbox-*.txt"}, QDir::Files)) QFile::remove(f);
  QDir().mkpath("Data");
  WriteFile(
      "Data/Parametres.ini",
      "[general]\nArticlesServerIP=127.0.0.1\nArticlesServerPort=" + std::to_string(Bo.articles) +
          "\nGestionServerIP=127.0.0.1\nGestionServerPort=" + std::to_string(Bo.gestion) +
          "\nComptaServerIP=127.0.0.1\nComptaServerPort=" + std::to_string(Bo.compta) + "\n");
}

// ./Data/*.db: fresh copies of the repository's reference tables.
inline void CopyReferenceTables() {
  QDir().mkpath("Data");
  const QDir repoData(QString(TAVELO_SOURCE_DIR) + "/Data");
  for (const QString& db : repoData.entryList({"*.db"}, QDir::Files)) {
    QFile::remove("Data/" + db);
    QFile::copy(repoData.filePath(db), "Data/" + db);
  }
}

// How many trace lines record a request with this identifier and payload.
inline int CountRequests(const TMemoryTraceView& Trace, const std::string& Id,
                         const std::string& Payload) {
  const std::string line = TMessenger::Join("Envoi Requete ID", Id, "Message", Payload);
  return static_cast<int>(std::count(Trace.lines.begin(), Trace.lines.end(), line));
}

// Types Text key by key into the widget that has the keyboard focus, as a wedge scanner
// does, and ends it with Enter; the focus must be on Entry, as the operator finds it. The entry
// holds the whole text at Enter, and nothing after it.
inline void TypeIntoFocus(QLineEdit* Entry, const std::string& Text) {
  // The entry field has the keyboard once the window is active (or at the refocus timer's
  // next tick when another window had it).
  static_cast<void>(QTest::qWaitFor([&] { return QApplication::focusWidget() == Entry; }, 2500));
  QWidget* focus = QApplication::focusWidget();
  ASSERT_EQ(focus, Entry) << "the keyboard focus is on "
                          << (focus ? focus->objectName().toStdString() : "nothing");
  QTest::keyClicks(focus, QString::fromStdString(Text));
  EXPECT_EQ(Entry->text(), QString::fromStdString(Text));
  QTest::keyClick(focus, Qt::Key_Return);
  EXPECT_TRUE(Entry->text().isEmpty()) << Text.substr(0, 40);
}

}  // namespace e2e

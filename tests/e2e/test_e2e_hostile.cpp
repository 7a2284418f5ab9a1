// The real station window (offscreen) under hostile input: malformed replies for every command
// word fed to its reply handlers, missing or broken settings, empty or binary reference tables,
// a read-only working directory, and very long entries typed or scanned. Each gets its message
// or a neutral result, and a normal scan still works afterwards.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_station_fixture.h"
#include "lcommunicator_commands.h"
#include "lstring_manager_unit.h"
#include "qt_test_main.h"
#include "qtimer_adapter.h"
#include "tavelo_unit.h"

namespace {

const char* const kArticles =
    "3295450;PARACETAMOL ARROW 1G CPR B/8;3400932954506\n"
    "3274241;AMOXICILLINE BIOGARAN 500MG GELU B/12;3400932742417\n"
    "3226880;IBUPROFENE MYLAN 400MG CPR PELL B/30;3400932268801\n";
const char* const kInvoices =
    "FA37160;01/02/2024;CL00251;PHARMACIE DE LA MAIRIE;15\n"
    "+3295450;7;2.10;0.020\n"
    "+3274241;3;4.50;0.030\n"
    "FA37150;03/02/2024;CL00335;PHARMACIE DES HALLES;0\n"
    "+3226880;4;5.00;0.050\n";
const char* const kStockControl = "FA37150\n";
const char* const kRecorded = "FA37101\n";
const std::string kMairie = "PHARMACIE DE LA MAIRIE";

const std::vector<std::string> kWords{CMD_GRILLEARTICLESTAVELO,
                                      CMD_UPDATEGRILLEARTICLESTAVELO,
                                      CMD_ADDBARCODE,
                                      CMD_ARTICLESCAN,
                                      CMD_ARTICLESCANSTOCK,
                                      CMD_ADDCIP13,
                                      CMD_INFOFACTURE,
                                      CMD_LISTEFACTURESPOURCONTROLESTOCK,
                                      CMD_ADDLOTETPEREMPTION,
                                      CMD_FILTREFACTURESDEJAENREGISTREES,
                                      "INCONNU",
                                      ""};

const std::string kBinary("\x00\xff\x01;\x7f\x80\r\n\t", 9);

// Payloads that fit no layout: empty, separators only, wrong field counts, binary, huge.
std::vector<std::string> JunkPayloads() {
  return {"",
          ";",
          std::string(5000, ';'),
          "a;b",
          "a;b;c;d",
          kBinary,
          "\xc3\xa9;\xe2\x82\xac;%s%n",
          std::string(1000000, 'A'),
          "FA37160;01/02/2024;CL;SOC;15;3295450;PARA;7;2.10;0.02;;",
          "FA3716;99/99/9999;CL;SOC;x;3295450;PARA;abc;2,10;y",
          "FA37160;01/02/2024;CL;SOC;15;3295450;PARA;7;2.10",
          "FA37160;01/02/2024;CL;SOC;15;3295450;PARA;-7;2.10;0.02;EXTRA"};
}

using e2e::WaitFor;
using e2e::WriteFile;

bool Contains(const std::vector<std::string>& Texts, const std::string& Part) {
  return std::any_of(Texts.begin(), Texts.end(),
                     [&](const std::string& t) { return t.find(Part) != std::string::npos; });
}

class StationHostile : public e2e::TStationTest {
 protected:
  void SetUp() override {
    e2e::TStationTest::SetUp();
    if (HasFatalFailure()) return;
    QDir("Data").removeRecursively();
    e2e::CopyReferenceTables();
  }

  void TearDown() override {
    e2e::TStationTest::TearDown();
    ReleaseValueRuleTables();
  }

  // Starts the back office and writes a settings file that points at it.
  void StartBackOffice() {
    ASSERT_TRUE(e2e::StartWithSamples(bo, tmp, {kArticles, kInvoices, kStockControl, kRecorded}))
        << bo.Output();
    e2e::WriteStationSettings(bo);
  }

  // The window, with the trace captured from its creation on.
  void Open() {
    Trace_Form = &trace;
    form = std::make_unique<TTavelo_Form>();
  }

  void WaitReady() {
    ASSERT_TRUE(WaitFor([&] { return !form->IsFormColorRed(); }));
    ASSERT_TRUE(WaitFor([&] { return form->StockFactures->GetCount() == 1; }));
  }

  // Types Text into the focused entry field and presses Enter, as the scanner does.
  void Scan(const std::string& Text) { e2e::TypeIntoFocus(form->BarCode_Edit, Text); }

  // Puts a whole text into the entry at once, as a paste does, and presses Enter.
  void Paste(const std::string& Text) {
    form->BarCode_Edit->setText(QString::fromStdString(Text));
    ASSERT_EQ(form->BarCode_Edit->text().size(), static_cast<qsizetype>(Text.size()));
    QTest::keyClick(form->BarCode_Edit, Qt::Key_Return);
    EXPECT_TRUE(form->BarCode_Edit->text().isEmpty()) << Text.substr(0, 40);
  }

  std::vector<std::string> Labels() {
    return {TTavelo_Form::Caption(form->MultiCode_Label),
            TTavelo_Form::Caption(form->MultiDesignation_Label)};
  }

  TMyStringGrid& Results() { return *form->MyRechercheResults_StringGrid; }
  std::vector<std::string> LastResultRow() {
    const int32_t r = Results().GetRowCount() - 1;
    return {Results().GetCell(1, r), Results().GetCell(2, r), Results().GetCell(3, r)};
  }

  // The followed invoice FA37160 and a scan of one of its articles: the station works.
  void ExpectNormalScanWorks() {
    if (form->FollowedFactures->GetCount() == 0) {
      Scan("FA37160");
      ASSERT_TRUE(WaitFor([&] { return form->FollowedFactures->GetCount() == 1; }));
    }
    Scan(",3400932742417");
    EXPECT_EQ(LastResultRow(), (std::vector<std::string>{"3", kMairie, "FA37160"}));
    EXPECT_EQ(TTavelo_Form::Caption(form->MultiCode_Label), "3274241");
  }

  // Every cell of the article grid, to tell whether a reply changed it.
  std::vector<std::string> ArticleCells() {
    std::vector<std::string> out;
    TMyStringGrid& g = *form->MyArticles_StringGrid;
    for (int32_t r = 0; r < g.GetRowCount(); ++r)
      for (int32_t c = 0; c < g.GetColCount(); ++c) out.push_back(g.GetCell(c, r));
    return out;
  }
};

TEST_F(StationHostile, MalformedRepliesOfEveryWordLeaveTheStationUsable) {
  StartBackOffice();
  Open();
  WaitReady();
  Scan("FA37160");
  ASSERT_TRUE(WaitFor([&] { return form->FollowedFactures->GetCount() == 1; }));
  const std::vector<std::string> grid = ArticleCells();
  const std::vector<std::string> memo = form->MemoLines();
  const std::string stockNames = form->StockFactureNames;

  const std::vector<std::string> junk = JunkPayloads();
  for (const std::string& word : kWords) {
    for (const std::string& p : junk) {
      const std::string what = word + " / " + p.substr(0, 30);
      form->Peremption_Label->hide();
      OnReceiveGestion(word, p);
      if (word == CMD_INFOFACTURE) {
        EXPECT_EQ(TTavelo_Form::Caption(form->Peremption_Label), "Facture non reconnue") << what;
        EXPECT_TRUE(form->Peremption_Label->isVisible()) << what;
      }
      EXPECT_EQ(form->FollowedFactures->GetCount(), 1) << what;
      EXPECT_EQ(form->StockFactures->GetCount(), 1) << what;
      OnReceiveCompta(word, p);
      if (word != CMD_GRILLEARTICLESTAVELO) OnReceiveArticles(word, p);
      EXPECT_EQ(ArticleCells(), grid) << what;
      EXPECT_EQ(form->MemoLines(), memo) << what;
    }
  }
  // No junk field was taken for an invoice number; the management list went to the accounting
  // as it came, and whatever comes back is filtered again.
  for (const std::string& p : junk) EXPECT_EQ(Requests(CMD_INFOFACTURE, p), 0) << p.substr(0, 30);
  EXPECT_EQ(Requests(CMD_FILTREFACTURESDEJAENREGISTREES, "a;b"), 1);
  QTest::qWait(500);  // the accounting answers
  // Of all the junk fields, only "FA37160" is an invoice number, and the desk follows it: it
  // stays followed and does not join the stock invoices.
  EXPECT_EQ(form->StockFactureNames, stockNames);
  EXPECT_EQ(Requests(CMD_INFOFACTURE, "FA37160"), 1);
  EXPECT_EQ(form->FollowedFactures->GetCount(), 1);

  // A full list that fits no layout empties the grid; the next good one brings it back.
  for (const std::string& p : junk) {
    OnReceiveArticles(CMD_GRILLEARTICLESTAVELO, p);
    EXPECT_FALSE(form->IsFormColorRed());
  }
  ArticlesComm->SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
  ASSERT_TRUE(WaitFor([&] { return ArticleCells() == grid; }));
  ExpectNormalScanWorks();
}

TEST_F(StationHostile, AbsentSettingsFileOpensRedAndKeepsTakingInput) {
  Open();
  EXPECT_TRUE(Contains(box.texts, "Ini_Manager_Unit:LoadFromFile:Bad filename : "));
  EXPECT_EQ(std::count(box.texts.begin(), box.texts.end(), "error on connection"), 3);
  EXPECT_TRUE(form->IsFormColorRed());
  // Each link offers confirmed delivery first, then asks its start-up request.
  ASSERT_GE(ArticlesComm->SendBuffer().size(), 2u);
  EXPECT_EQ(ArticlesComm->SendBuffer()[0], "TAVELOEXT;CONFIRM1");
  EXPECT_EQ(ArticlesComm->SendBuffer()[1], std::string(CMD_GRILLEARTICLESTAVELO) + ";");
  ASSERT_GE(GestionComm->SendBuffer().size(), 2u);
  EXPECT_EQ(GestionComm->SendBuffer()[1], std::string(CMD_LISTEFACTURESPOURCONTROLESTOCK) + ";" +
                                              CMD_LISTEFACTURESPOURCONTROLESTOCK);
  // Nothing known yet: the labels say so; an invoice request waits in the queue.
  Scan(",3400932742417");
  EXPECT_EQ(TTavelo_Form::Caption(form->MultiDesignation_Label), "INCONNU");
  Scan("FA37160");
  EXPECT_EQ(GestionComm->SendBuffer().back(), std::string(CMD_INFOFACTURE) + ";FA37160");
  QTest::qWait(1200);  // send turns and the connection watchdog run without a server
  EXPECT_TRUE(form->isVisible());
}

// A settings file without keys: every read reports, which shows the wiring order: for each
// link in turn its port, then its address (checked before the link is built), then its
// connection.
TEST_F(StationHostile, SettingsWithoutKeysAreReadInTheWiringOrder) {
  WriteFile("Data/Parametres.ini", "[general]\n");
  Open();
  std::vector<std::string> expected;
  for (const std::string link : {"Articles", "Gestion", "Compta"}) {
    expected.push_back("TListOfPairOfStrings.getValue: parametre n'existe pas : " + link +
                       "ServerPort");
    expected.push_back("Ini_Manager_Unit:TIniManager:GetInt:Can't Find general " + link +
                       "ServerPort (./Data/Parametres.ini : clé " + link +
                       "ServerPort absente de [general], un nombre entier est attendu)");
    expected.push_back("Réglage du serveur " + link + " (./Data/Parametres.ini : clé " + link +
                       "ServerPort absente de [general], un port de 1 à 65535 est attendu)");
    expected.push_back("TListOfPairOfStrings.getValue: parametre n'existe pas : " + link +
                       "ServerIP");
    expected.push_back("Réglage du serveur " + link + " (./Data/Parametres.ini : clé " + link +
                       "ServerIP absente de [general], une adresse IPv4 (quatre nombres de 0 à "
                       "255 séparés par des points), une adresse IPv6 ou un nom d'hôte est "
                       "attendu)");
    expected.push_back("error on connection");
  }
  std::vector<std::string> seen;
  for (const std::string& line : trace.lines)
    for (const char* part : {"getValue", "GetInt", "Réglage", "error on connection"})
      if (line.find(part) != std::string::npos) seen.push_back(line);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(box.texts.front(), "DESACTIVE LES TRACES !!");
}

TEST_F(StationHostile, PortsOutOfRangeKeepTheirLowBitsAndBadOnesAreReported) {
  WriteFile("Data/Parametres.ini",
            "[general]\nArticlesServerIP=127.0.0.1\nArticlesServerPort=70000\n"
            "GestionServerIP=127.0.0.1\nGestionServerPort=-1\n"
            "ComptaServerIP=\xff\x01;\nComptaServerPort=abc\n");
  Open();
  EXPECT_TRUE(Contains(trace.lines, "TQUdpComponent.Connect : 127.0.0.1 4464"));
  EXPECT_TRUE(Contains(trace.lines, "TQUdpComponent.Connect : 127.0.0.1 65535"));
  EXPECT_TRUE(Contains(box.texts,
                       "Ini_Manager_Unit:TIniManager:GetInt:Can't Find general ComptaServerPort "
                       "(./Data/Parametres.ini : [general] ComptaServerPort=\"abc\", un nombre "
                       "entier est attendu)"));
  EXPECT_EQ(std::count(box.texts.begin(), box.texts.end(), "error on connection"), 1);
  EXPECT_TRUE(ArticlesComm->IsConnected());
  EXPECT_TRUE(GestionComm->IsConnected());
  EXPECT_FALSE(ComptaComm->IsConnected());
  QTest::qWait(300);
  Scan(",3400932742417");
  EXPECT_EQ(TTavelo_Form::Caption(form->MultiDesignation_Label), "INCONNU");
}

// Settings read before the trace window exists: the boxes name the server, the key, the value
// and what is expected; every message is on stderr at once, and in the trace and the trace file
// once the window opens (as the program entry opens it).
TEST_F(StationHostile, BadServerSettingsAreNamedInBoxesThenInTheTrace) {
  WriteFile("Data/Parametres.ini",
            "[general]\nArticlesServerIP=127.0.0.300\nArticlesServerPort=41001\n"
            "GestionServerIP=127.0.0.1\nGestionServerPort=4510l\n"
            "ComptaServerIP=127.0.0.1\nComptaServerPort=41003\n");
  Trace_Form = nullptr;
  std::remove(CONST_TRACE_FILENAME);
  HoldEarlyTrace();
  testing::internal::CaptureStderr();
  form = std::make_unique<TTavelo_Form>();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string articles =
      "Réglage du serveur Articles (./Data/Parametres.ini : [general] "
      "ArticlesServerIP=\"127.0.0.300\", une adresse IPv4 (quatre nombres de 0 à 255 séparés "
      "par des points), une adresse IPv6 ou un nom d'hôte est attendu)";
  const std::string reader =
      "Ini_Manager_Unit:TIniManager:GetInt:Can't Find general GestionServerPort "
      "(./Data/Parametres.ini : [general] GestionServerPort=\"4510l\", un "
      "nombre entier est attendu)";
  const std::string gestion =
      "Réglage du serveur Gestion (./Data/Parametres.ini : [general] GestionServerPort=\"4510l\", "
      "un port de 1 à 65535 est attendu)";
  EXPECT_TRUE(Contains(box.texts, articles));
  EXPECT_TRUE(Contains(box.texts, reader));
  EXPECT_FALSE(Contains(box.texts, gestion)) << "the reader's box has said it";
  for (const std::string& text : {articles, reader, gestion})
    EXPECT_NE(err.find("Tavelo: " + text + "\n"), std::string::npos) << err;
  EXPECT_TRUE(trace.lines.empty());
  EXPECT_FALSE(QFile::exists(CONST_TRACE_FILENAME));

  OpenTraceWindow(&trace);
  const auto at = [&](const std::string& line) {
    return std::find(trace.lines.begin(), trace.lines.end(), line) - trace.lines.begin();
  };
  ASSERT_LT(at(articles), static_cast<long>(trace.lines.size()));
  ASSERT_LT(at(gestion), static_cast<long>(trace.lines.size()));
  EXPECT_EQ(trace.lines[at(articles) - 1], "----------ERROR----------");
  EXPECT_EQ(trace.lines[at(gestion) - 1], "---Warning---");
  EXPECT_LT(at(articles), at(reader));
  EXPECT_LT(at(reader), at(gestion));
  std::ifstream file(CONST_TRACE_FILENAME, std::ios::binary);
  std::stringstream saved;
  saved << file.rdbuf();
  std::string whole;
  for (const std::string& line : trace.lines) whole += line + "\n";
  EXPECT_EQ(saved.str(), whole);
}

TEST_F(StationHostile, EmptyOrBinaryReferenceTablesChangeNothing) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary tables" : "empty tables");
    ReleaseValueRuleTables();
    std::string bytes;
    if (binary)
      for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) & 0xff));
    for (const char* name : {"Pays.db", "PaysFCFA.db", "Psychotropes.db", "Stupefiants.db"})
      WriteFile(QString("Data/") + name, bytes);
    StartBackOffice();
    Open();
    WaitReady();
    // The value rules that read those tables find nothing in them.
    EXPECT_FALSE(EnsureStringManager()->CheckType("3295450", tsPsychotrope));
    EXPECT_FALSE(EnsureStringManager()->CheckType("3295450", tsStupefiant));
    EXPECT_FALSE(EnsureStringManager()->CheckType("FRANCE", tsCountryName));
    form->Button2Click();  // the diagnostic product scans
    ExpectNormalScanWorks();
    Trace_Form = nullptr;
    form.reset();
    bo.Stop();
  }
}

// Runs this one test again in a child process as the user "nobody", from a copy of this
// program in a directory that user may read; returns what the child printed.
std::string RunThisTestAsNobody(int& Status) {
  const struct passwd* nobody = getpwnam("nobody");
  if (!nobody) {
    ADD_FAILURE() << "no user nobody";
    return {};
  }
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  QTemporaryDir place;
  EXPECT_TRUE(place.isValid());
  const std::string dir = place.path().toStdString();
  const std::string program = dir + "/test_e2e_hostile";
  const std::string output = dir + "/output.txt";
  EXPECT_TRUE(QFile::copy("/proc/self/exe", QString::fromStdString(program)));
  EXPECT_EQ(chmod(program.c_str(), 0755), 0);
  EXPECT_EQ(chmod(dir.c_str(), 0777), 0);
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(out, 0);
  // Everything the child needs is prepared here: after fork it only switches and runs.
  const std::string filter =
      "--gtest_filter=" +
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
      "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string home = "HOME=" + dir;
  const std::string platform = "QT_QPA_PLATFORM=offscreen";
  const char* path = "PATH=/usr/bin:/bin";
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()),
                        nullptr};
  char* const envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>(platform.c_str()),
                        const_cast<char*>(path), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(out, 1) < 0 || dup2(out, 2) < 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 ||
        setuid(uid) != 0 || chdir(dir.c_str()) != 0)
      _exit(126);
    execve(program.c_str(), argv, envp);
    _exit(127);
  }
  close(out);
  EXPECT_GT(pid, 0);
  Status = -1;
  if (pid > 0) {
    QElapsedTimer t;
    t.start();
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) == 0) {
      if (t.elapsed() > 120000) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
        ADD_FAILURE() << "the child did not end";
        break;
      }
      usleep(20000);
    }
    Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(StationHostile, ReadOnlyWorkingDirectoryDoesNotStopTheStation) {
  if (geteuid() == 0) {
    // Root may write anywhere: the station part runs as an unprivileged user.
    int status = -1;
    const std::string output = RunThisTestAsNobody(status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
    return;
  }
  const QString ro = tmp.filePath("ro");
  QDir().mkpath(ro + "/Data");
  ASSERT_EQ(chmod(ro.toLocal8Bit().constData(), 0555), 0);
  ASSERT_NE(access(ro.toLocal8Bit().constData(), W_OK), 0) << "this user may write anywhere";
  const QString home = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(ro));
  // The missing settings raise errors, which save the trace: one line on stderr, once.
  testing::internal::CaptureStderr();
  Open();
  Scan(",3400932742417");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(form->IsFormColorRed());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(TTavelo_Form::Caption(form->MultiDesignation_Label), "INCONNU");
  EXPECT_FALSE(QFile::exists("trace.txt"));
  const std::string failure = "cannot write ./trace.txt";
  const size_t first = err.find(failure);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(failure, first + 1), std::string::npos) << err;
  // The trace keeps every line in memory.
  EXPECT_TRUE(Contains(trace.lines, "Ini_Manager_Unit:LoadFromFile:Bad filename : "));
  ASSERT_GE(box.texts.size(), 4u);
  for (size_t i = 1; i < box.texts.size(); ++i)  // every error after the start-up notice
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), box.texts[i]), trace.lines.end())
        << box.texts[i];
  Trace_Form = nullptr;
  form.reset();
  QDir::setCurrent(home);
  chmod(ro.toLocal8Bit().constData(), 0755);
}

// Entries up to the entry field's limit (32,767 characters), pasted whole: each gets the
// answer of its kind, quickly, and the station goes on working.
TEST_F(StationHostile, VeryLongEntriesGetANeutralResult) {
  StartBackOffice();
  Open();
  WaitReady();
  constexpr size_t kLong = 32000;
  const std::string digits(kLong, '7');
  std::string words;
  while (words.size() + 5 <= kLong) words += "PARA ";
  const std::vector<std::string> unknownNumber{"", "INCONNU"};
  const std::vector<std::string> unknownWords{"code inconnu", "d\xC3\xA9signation inconnue"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> entries{
      {digits, unknownNumber},
      {"," + digits, unknownNumber},
      {"@" + digits, unknownNumber},
      {",01" + digits, unknownNumber},
      {",000000" + digits, unknownNumber},
      {"FA" + digits, unknownWords},
      {std::string(kLong, 'A'), unknownWords},
      {words, {"3295450", "PARACETAMOL ARROW 1G CPR B/8"}},
      // Spaces alone are an empty entry: nothing changes.
      {std::string(kLong, ' '), {"3295450", "PARACETAMOL ARROW 1G CPR B/8"}},
      {std::string(kLong, ';'), unknownWords},
      {"3295450" + std::string(kLong - 7, ' '), unknownWords},
      {std::string("\x01\x02\x7f", 3) + std::string(100, 'x'), unknownWords},
      {"99999999999999999999", unknownNumber},
      {"-1", unknownWords},
  };
  for (const auto& [entry, labels] : entries) {
    QElapsedTimer t;
    t.start();
    Paste(entry);
    EXPECT_LT(t.elapsed(), 30000) << entry.substr(0, 20);
    EXPECT_EQ(Labels(), labels) << entry.substr(0, 20);
    QTest::qWait(20);
  }
  ExpectNormalScanWorks();
}

}  // namespace

int main(int argc, char** argv) {
  EnsureStringManager();  // as the program does before any window
  return RunQtTests(argc, argv);
}

// Questions to the back office: status and recall on a seeded database, their text and CSV,
// the sub-commands' command line and exit codes, the listening state, and the real program
// answering them beside a running back office.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "listening.h"
#include "query.h"
#include "query_command.h"
#include "store_sqlite.h"
#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A fresh directory under the test's working directory, removed at the end.
std::string Slurp(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs SQL on its own connection (to set report times the store takes from the clock).
void Sql(const fs::path& Db, const std::string& Text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Db.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, Text.c_str(), nullptr, nullptr, &msg);
  EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << "\n" << Text;
  sqlite3_free(msg);
  sqlite3_close(db);
}

constexpr const char* kCipA = "3400930000011";
constexpr const char* kCipB = "3400930000028";

// Two customers' invoices, lot "L1" of two products, lot "L2" for an invoice the back office
// does not hold, three scans, a CIP13 and a barcode; every report at a known time.
class BoQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = dir.Path() / CONST_BO_DATABASE_FILENAME;
    TBoSqliteStore store;
    ASSERT_TRUE(store.Open(db.string())) << store.Error();
    ASSERT_TRUE(store.InsertArticle({"3000001", "DOLIPRANE 1000MG, CPR", ""}));
    ASSERT_TRUE(store.InsertArticle({"3000002", "SPASFON", ""}));
    ASSERT_TRUE(store.InsertArticle({"3000003", "EFFERALGAN", ""}));
    ASSERT_TRUE(store.InsertInvoice(
        {"FA37140", "01/02/2024", "CL00251", "PHARMACIE DE LA MAIRIE", 15, {}}));
    ASSERT_TRUE(
        store.InsertInvoice({"FA37141", "01/02/2024", "CL00302", "PHARMACIE DU PONT", 15, {}}));
    // ids 1 to 4, in this order
    ASSERT_TRUE(store.RecordLot(kCipA, "DOLIPRANE", "L1", "2027/06/30", {"FA37141", "FA37140"},
                                "10.0.0.5:4000"));
    ASSERT_TRUE(
        store.RecordLot(kCipB, "SPASFON", "L1", "2026/03/31", {"FA37140"}, "10.0.0.6:4000"));
    ASSERT_TRUE(
        store.RecordLot(kCipA, "DOLIPRANE", "L2", "2028/01/31", {"FA99999"}, "10.0.0.5:4000"));
    ASSERT_TRUE(
        store.RecordLot(kCipA, "DOLIPRANE", "L1", "2027/06/30", {"FA37140"}, "10.0.0.7:4000"));
    for (const char* code : {"3000001", "3000002", "3000001"})
      ASSERT_TRUE(store.RecordScan(code, "ARTICLESCAN", "10.0.0.5:4000"));
    ASSERT_TRUE(store.RecordCip13("3000001", kCipA));
    ASSERT_EQ(store.AddBarcode("3000003", "999123", "10.0.0.5:4000"), TBoStore::TAddBarcode::Added);
    Sql(db,
        "UPDATE lots SET at = '2026-01-0' || id || ' 10:00:00';"
        "UPDATE article_scans SET at = '2026-01-01 08:00:00';"
        "UPDATE article_cip13 SET first_seen = '2026-01-01 08:00:00', "
        "last_seen = '2026-01-01 08:00:00';"
        "UPDATE barcode_changes SET at = '2026-01-01 08:00:00';");
  }

  std::vector<TBoRecallRow> Recall(const std::string& Lot, const std::string& Cip13 = "") {
    TBoQuery q;
    EXPECT_TRUE(q.Open(db.string())) << q.Error();
    std::vector<TBoRecallRow> rows;
    EXPECT_TRUE(q.Recall(Lot, Cip13, rows)) << q.Error();
    return rows;
  }

  int Run(const std::vector<std::string>& Args, std::string& Out, std::string& Err) {
    std::ostringstream out, err;
    const int rc = BoRunQueryCommand(Args, dir.Path().string(), out, err);
    Out = out.str();
    Err = err.str();
    return rc;
  }

  TTempDir dir;
  fs::path db;
};

TEST_F(BoQueryTest, RecallGivesEveryInvoiceOfTheLotWithItsCustomerExpiryAndTime) {
  struct TCase {
    std::string Lot, Cip13;
    std::vector<std::string> Rows;  // at|invoice|client|societe|cip13|expiry|peer
  };
  const std::string a = kCipA, b = kCipB;
  const std::vector<TCase> cases{
      {"L1",
       "",
       {"2026-01-01 10:00:00|FA37140|CL00251|PHARMACIE DE LA MAIRIE|" + a +
            "|2027/06/30|10.0.0.5:4000",
        "2026-01-01 10:00:00|FA37141|CL00302|PHARMACIE DU PONT|" + a + "|2027/06/30|10.0.0.5:4000",
        "2026-01-02 10:00:00|FA37140|CL00251|PHARMACIE DE LA MAIRIE|" + b +
            "|2026/03/31|10.0.0.6:4000",
        "2026-01-04 10:00:00|FA37140|CL00251|PHARMACIE DE LA MAIRIE|" + a +
            "|2027/06/30|10.0.0.7:4000"}},
      {"L1",
       b,
       {"2026-01-02 10:00:00|FA37140|CL00251|PHARMACIE DE LA MAIRIE|" + b +
        "|2026/03/31|10.0.0.6:4000"}},
      // an invoice the back office does not hold: no customer, the row is kept
      {"L2", "", {"2026-01-03 10:00:00|FA99999|||" + a + "|2028/01/31|10.0.0.5:4000"}},
      {"L2", b, {}},
      {"l1", "", {}},  // lots are matched exactly
      {"L", "", {}},
      {"L1' OR '1'='1", "", {}},
      {"", "", {}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> got;
    for (const TBoRecallRow& r : Recall(c.Lot, c.Cip13)) {
      EXPECT_EQ(r.Lot, c.Lot);
      got.push_back(r.At + "|" + r.Facture + "|" + r.Client + "|" + r.Societe + "|" + r.Cip13 +
                    "|" + r.Peremption + "|" + r.Peer);
    }
    EXPECT_EQ(got, c.Rows) << "lot " << c.Lot << " cip13 " << c.Cip13;
  }
  EXPECT_EQ(Recall("L2")[0].Designation, "DOLIPRANE");
}

TEST_F(BoQueryTest, StatusCountsTheDataAndNamesTheLatestReport) {
  TBoQuery q;
  ASSERT_TRUE(q.Open(db.string())) << q.Error();
  TBoStatusCounts s;
  ASSERT_TRUE(q.Status(s)) << q.Error();
  EXPECT_EQ(s.Articles, 3);
  EXPECT_EQ(s.Invoices, 2);
  EXPECT_EQ(s.Scans, 3);
  EXPECT_EQ(s.LotRecords, 4);
  EXPECT_EQ(s.Lots, 3);  // L1 of two products, L2
  EXPECT_EQ(s.LastReport, "2026-01-04 10:00:00");
  EXPECT_EQ(s.LastReportWord, "ADDLOTETPEREMPTION");

  // Each kind of report in turn the latest one (its last row received).
  const std::vector<std::pair<std::string, std::string>> latest{
      {"UPDATE article_scans SET at = '2026-02-01 00:00:00' WHERE id = 3", "ARTICLESCAN"},
      {"UPDATE article_cip13 SET last_seen = '2026-02-02 00:00:00'", "ADDCIP13"},
      {"UPDATE barcode_changes SET at = '2026-02-03 00:00:00'", "ADDBARCODE"},
      {"UPDATE lots SET at = '2026-02-04 00:00:00' WHERE id = 4", "ADDLOTETPEREMPTION"},
  };
  for (size_t i = 0; i < latest.size(); ++i) {
    Sql(db, latest[i].first);
    TBoStatusCounts now;
    ASSERT_TRUE(q.Status(now)) << q.Error();
    EXPECT_EQ(now.LastReport, "2026-02-0" + std::to_string(i + 1) + " 00:00:00");
    EXPECT_EQ(now.LastReportWord, latest[i].second);
  }
}

TEST(BoQuery, StatusOfAnEmptyDatabaseHasNoReport) {
  TTempDir dir;
  const fs::path db = dir.Path() / CONST_BO_DATABASE_FILENAME;
  {
    TBoSqliteStore store;
    ASSERT_TRUE(store.Open(db.string()));
  }
  TBoQuery q;
  ASSERT_TRUE(q.Open(db.string())) << q.Error();
  TBoStatusCounts s;
  s.Articles = 7;
  ASSERT_TRUE(q.Status(s)) << q.Error();
  EXPECT_EQ(s.Articles, 0);
  EXPECT_EQ(s.LotRecords, 0);
  EXPECT_EQ(s.LastReport, "");
}

// The servers keep writing while a question is asked: the reader neither waits for the
// writer nor holds it up, and it never writes.
TEST_F(BoQueryTest, QuestionsAreAnsweredWhileTheServersWrite) {
  TBoSqliteStore writer;
  ASSERT_TRUE(writer.Open(db.string())) << writer.Error();
  TBoQuery q;
  ASSERT_TRUE(q.Open(db.string())) << q.Error();
  ASSERT_TRUE(writer.Begin()) << writer.Error();  // a write transaction left open
  ASSERT_TRUE(writer.RecordScan("3000001", "ARTICLESCANSTOCK", "p"));
  TBoStatusCounts s;
  ASSERT_TRUE(q.Status(s)) << q.Error();
  std::vector<TBoRecallRow> rows;
  ASSERT_TRUE(q.Recall("L1", "", rows)) << q.Error();
  EXPECT_EQ(s.Scans, 3) << "the open transaction is not seen";
  EXPECT_EQ(rows.size(), 4u);
  ASSERT_TRUE(writer.Commit()) << writer.Error();
  ASSERT_TRUE(q.Status(s)) << q.Error();
  EXPECT_EQ(s.Scans, 4);
  // The reader still open, the writer goes on.
  ASSERT_TRUE(writer.RecordLot(kCipA, "DOLIPRANE", "L1", "2027/06/30", {"FA37141"}, "p"))
      << writer.Error();
  ASSERT_TRUE(q.Recall("L1", "", rows)) << q.Error();
  EXPECT_EQ(rows.size(), 5u);
}

TEST_F(BoQueryTest, ARepeatedLotReportIsRecordedOnceWhateverItsSender) {
  // Each differs from the seeded report of lot L1 (kCipA, 2027/06/30, "FA37140") in one field,
  // but the first two, which repeat it from another station or port.
  struct TCase {
    std::string Cip13, Lot, Peremption;
    std::vector<std::string> Factures;
    std::string Peer;
    size_t RowsAfter;  // recall rows of lot L1, then of the case's own lot
  };
  const std::vector<TCase> cases{
      {kCipA, "L1", "2027/06/30", {"FA37140"}, "10.0.0.7:4000", 4},
      {kCipA, "L1", "2027/06/30", {"FA37140"}, "10.0.0.9:5111", 4},
      {kCipB, "L1", "2027/06/30", {"FA37140"}, "10.0.0.7:4000", 5},
      {kCipA, "L1", "2027/07/31", {"FA37140"}, "10.0.0.7:4000", 6},
      {kCipA, "L1", "2027/06/30", {"FA37141"}, "10.0.0.7:4000", 7},
      {kCipA, "L1", "2027/06/30", {"FA37141", "FA37140"}, "10.0.0.7:4000", 7},
      {kCipA, "L1", "2027/06/30", {"FA37140", "FA37141"}, "10.0.0.7:4000", 9},
  };
  TBoSqliteStore store;
  ASSERT_TRUE(store.Open(db.string())) << store.Error();
  for (const TCase& c : cases) {
    ASSERT_TRUE(store.RecordLot(c.Cip13, "DOLIPRANE", c.Lot, c.Peremption, c.Factures, c.Peer))
        << store.Error();
    EXPECT_EQ(Recall("L1").size(), c.RowsAfter) << c.Cip13 << " " << c.Peremption << " " << c.Peer;
  }
}

TEST(BoQuery, AMissingOrForeignDatabaseIsReportedAndNothingIsCreated) {
  TTempDir dir;
  const fs::path missing = dir.Path() / "none" / CONST_BO_DATABASE_FILENAME;
  TBoQuery q;
  EXPECT_FALSE(q.Open(missing.string()));
  EXPECT_NE(q.Error().find("no database at " + missing.string()), std::string::npos) << q.Error();
  EXPECT_FALSE(fs::exists(dir.Path() / "none"));

  const fs::path other = dir.Path() / "other.sqlite";
  Sql(other, "CREATE TABLE t(x)");
  TBoQuery foreign;
  EXPECT_FALSE(foreign.Open(other.string()));
  EXPECT_NE(foreign.Error().find("not a back office database"), std::string::npos)
      << foreign.Error();
}

TEST(BoQuery, RecallTextIsAlignedAndShowsNoControlByte) {
  const std::vector<TBoRecallRow> rows{
      {"L1", "3400930000011", "DOLIPRANE", "2027/06/30", "FA37140", "CL00251", "PHARMACIE É",
       "2026-01-01 10:00:00", "10.0.0.5:4000", "lyon\x1b"},
      {"L1", "3400930000011", "A\x1b[2JB", "2027/06/30", "FA99999", "", "", "2026-01-02 10:00:00",
       "10.0.0.5:4000", ""},
  };
  const std::string text = BoRecallText(rows);
  // A depot named before depots were: "-".
  EXPECT_EQ(text,
            "depot  reported (UTC)       invoice  customer             lot  CIP13          expiry  "
            "    designation  station\n"
            "lyon?  2026-01-01 10:00:00  FA37140  CL00251 PHARMACIE É  L1   3400930000011  "
            "2027/06/30  DOLIPRANE    10.0.0.5:4000\n"
            "-      2026-01-02 10:00:00  FA99999                       L1   3400930000011  "
            "2027/06/30  A?[2JB       10.0.0.5:4000\n"
            "2 row(s), 2 depot(s), 2 invoice(s), 1 customer(s)\n");
}

TEST(BoQuery, RecallCsvQuotesWhatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"PLAIN", "PLAIN"},
      {"A, B", "\"A, B\""},
      {"SAY \"HI\"", "\"SAY \"\"HI\"\"\""},
      {"TWO\nLINES", "\"TWO\nLINES\""},
      {"CR\r", "\"CR\r\""},
      {"", ""},
      // What a spreadsheet would run as a formula gets a "'" before it; inside, nothing.
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+33 1", "'+33 1"},
      {"-12B", "'-12B"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTAB", "'\tTAB"},
      {"\rCR", "\"'\rCR\""},
      {"A=B", "A=B"},
      {"'", "'"},
  };
  for (const auto& [designation, field] : cases) {
    // The same rules for the depot, the last column.
    const std::vector<TBoRecallRow> rows{{"L1", "3400930000011", designation, "2027/06/30",
                                          "FA37140", "CL00251", "PHARMACIE", "2026-01-01 10:00:00",
                                          "10.0.0.5:4000", designation}};
    EXPECT_EQ(
        BoRecallCsv(rows),
        "lot,cip13,designation,expiry,invoice,customer_code,customer,reported_utc,station,depot\r\n"
        "L1,3400930000011," +
            field + ",2027/06/30,FA37140,CL00251,PHARMACIE,2026-01-01 10:00:00,10.0.0.5:4000," +
            field + "\r\n")
        << designation;
  }
}

TEST_F(BoQueryTest, CommandLineAnswersWithItsExitStatus) {
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string InOut, InErr;
  };
  const std::string d = dir.Path().string();
  const std::vector<TCase> cases{
      // Answered, but no server runs on this directory: status 1 for a monitor.
      {{"status"}, 1, "lots         3 (4 records)\n", ""},
      {{"status", "--data", d}, 1, "articles     3\n", ""},
      {{"status", "--json"},
       1,
       "{\"database\": \"" + d +
           "/tavelo_backoffice.sqlite\", \"running\": false, \"articles\": 3, "
           "\"invoices\": 2, \"scans\": 3, \"lots\": 3, \"lot_records\": 4, \"last_report_utc\": "
           "\"2026-01-04 10:00:00\", \"last_report_word\": \"ADDLOTETPEREMPTION\", "
           "\"depots\": [{\"depot\": \"\", \"scans\": 3, \"lot_records\": 4, "
           "\"last_report_utc\": \"2026-01-04 10:00:00\", \"last_report_word\": "
           "\"ADDLOTETPEREMPTION\"}]}\n",
       ""},
      {{"recall", "L1", "--json", "--cip13", kCipB},
       0,
       "{\"rows\": [{\"depot\": \"\", \"lot\": \"L1\", \"cip13\": \"" + std::string(kCipB) +
           "\", \"designation\": \"SPASFON\", \"expiry\": \"2026/03/31\", \"invoice\": "
           "\"FA37140\", \"customer_code\": \"CL00251\", \"customer\": \"PHARMACIE DE LA "
           "MAIRIE\", \"reported_utc\": \"2026-01-02 10:00:00\", \"station\": "
           "\"10.0.0.6:4000\"}]}\n",
       ""},
      {{"recall", "L9", "--json"}, 1, "{\"rows\": []}\n", "no report of lot L9\n"},
      {{"recall", "L1", "--json", "--csv"}, 2, "", "--csv or --json, not both"},
      {{"recall", "L1"}, 0, "4 row(s), 1 depot(s), 2 invoice(s), 2 customer(s)\n", ""},
      {{"recall", "--cip13", kCipB, "L1"},
       0,
       "1 row(s), 1 depot(s), 1 invoice(s), 1 customer(s)\n",
       ""},
      {{"recall", "L1", "--csv", "--cip13", kCipB},
       0,
       "L1," + std::string(kCipB) + ",SPASFON,2026/03/31,FA37140,",
       ""},
      {{"recall", "L9"}, 1, "", "no report of lot L9\n"},
      {{"recall", "L9", "--csv"}, 1, "lot,cip13,", "no report of lot L9\n"},
      {{"recall", "--", "-L1"}, 1, "", "no report of lot -L1\n"},
      {{"recall"}, 2, "", "recall: which lot?"},
      {{"recall", "L1", "L2"}, 2, "", "unexpected argument: L2"},
      {{"recall", "L1", "--cip13"}, 2, "", "--cip13 wants a value"},
      {{"status", "--csv"}, 2, "", "unexpected argument: --csv"},
      {{"status", "--data"}, 2, "", "--data wants a value"},
      {{"status", "--data", d + "/none"}, 3, "", "no database at " + d + "/none/"},
      {{"recall", "L1", "--data", d + "/none"}, 3, "", "no database at"},
      // PostgreSQL is named by a URI or libpq keywords, never with a password in it.
      {{"status", "--database", d}, 2, "", "expected postgresql://"},
      {{"recall", "L1", "--database"}, 2, "", "--database wants a value"},
      {{"status", "--database", "postgresql://tavelo:secret@db.example/tavelo"},
       2,
       "",
       "no password on the command line"},
      {{"recall", "L1", "--database", "host=db.example password=secret dbname=tavelo"},
       2,
       "",
       "~/.pgpass"},
      {{"status", "--database", "host=/nonexistent/socket dbname=tavelo"},
       3,
       "",
       "cannot connect to PostgreSQL"},
  };
  for (const TCase& c : cases) {
    std::string out, err;
    std::string args;
    for (const std::string& a : c.Args) args += a + " ";
    EXPECT_EQ(Run(c.Args, out, err), c.Status) << args << "\n" << out << err;
    EXPECT_NE(out.find(c.InOut), std::string::npos) << args << "\n" << out;
    EXPECT_NE(err.find(c.InErr), std::string::npos) << args << "\n" << err;
    if (c.Status != 0 && c.Args[0] == "recall") {
      EXPECT_EQ(out.find("reported (UTC)"), std::string::npos) << args;
    }
  }
  EXPECT_TRUE(BoIsQueryCommand("status"));
  EXPECT_TRUE(BoIsQueryCommand("recall"));
  EXPECT_FALSE(BoIsQueryCommand("--status"));
}

TEST(BoListening, StateIsWrittenWholeAndReadBack) {
  TTempDir dir;
  TBoListening none;
  EXPECT_FALSE(BoReadListening(dir.Path().string(), none));
  TBoListening s;
  s.Bind = "192.168.2.10";
  s.Ports = {41001, 41002, 0};
  std::string error;
  ASSERT_TRUE(BoWriteListening(dir.Path().string(), s, error)) << error;
  EXPECT_FALSE(fs::exists(dir.Path() / (std::string(CONST_BO_LISTENING_FILENAME) + ".new")));
  TBoListening read;
  ASSERT_TRUE(BoReadListening(dir.Path().string(), read));
  EXPECT_EQ(read.Pid, getpid());
  EXPECT_EQ(read.Bind, "192.168.2.10");
  EXPECT_EQ(read.Ports, (std::array<int32_t, 3>{41001, 41002, 0}));
  EXPECT_EQ(read.Since.size(), 19u) << read.Since;
  EXPECT_FALSE(BoWriteListening((dir.Path() / "none").string(), s, error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST(BoListening, OnlyALiveBackOfficeCountsAsRunning) {
  TBoListening s;
  s.Pid = getpid();  // alive, but not a back office
  EXPECT_FALSE(BoListeningAlive(s));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  waitpid(child, &status, 0);
  s.Pid = child;  // gone
  EXPECT_FALSE(BoListeningAlive(s));
  s.Pid = 0;
  EXPECT_FALSE(BoListeningAlive(s));
}

// --- the program ------------------------------------------------------------------------------

// A child process with its output in files.
class TProgram {
 public:
  TProgram(const std::string& Exe, const std::vector<std::string>& Args, const fs::path& Cwd,
           const fs::path& Out, const fs::path& Err) {
    std::vector<std::string> all{Exe};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    fPid = fork();
    if (fPid == 0) {
      if (chdir(Cwd.c_str()) != 0) _exit(126);
      if (!freopen(Out.c_str(), "w", stdout) || !freopen(Err.c_str(), "w", stderr)) _exit(126);
      execve(Exe.c_str(), argv.data(), environ);
      _exit(127);
    }
  }
  ~TProgram() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
  }
  // Waits for the exit; -1 after 20 s.
  int Wait() {
    for (int i = 0; i < 400; ++i) {
      int status = 0;
      if (waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  void Stop() { kill(fPid, SIGTERM); }
  pid_t Pid() const { return fPid; }

 private:
  pid_t fPid = -1;
};

bool WaitFor(const fs::path& File, const std::string& Text) {
  for (int i = 0; i < 400; ++i) {
    if (Slurp(File).find(Text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(BoProgram, StatusOfARunningBackOfficeNamesItsPorts) {
  TTempDir dir;
  const fs::path out = dir.Path() / "out", err = dir.Path() / "err";
  TProgram bo(
      TAVELO_BACKOFFICE_EXE,
      {"--data", "data", "--articles-port", "0", "--gestion-port", "0", "--compta-port", "0"},
      dir.Path(), out, err);
  ASSERT_TRUE(WaitFor(out, "LISTENING")) << Slurp(err);
  const std::string listening = Slurp(out);
  unsigned a = 0, g = 0, c = 0;
  ASSERT_EQ(sscanf(listening.c_str(), "LISTENING articles=%u gestion=%u compta=%u", &a, &g, &c), 3)
      << listening;
  TProgram status(TAVELO_BACKOFFICE_EXE, {"status", "--data", "data"}, dir.Path(),
                  dir.Path() / "status", dir.Path() / "status.err");
  EXPECT_EQ(status.Wait(), 0) << Slurp(dir.Path() / "status.err");
  const std::string text = Slurp(dir.Path() / "status");
  TProgram json(TAVELO_BACKOFFICE_EXE, {"status", "--json", "--data", "data"}, dir.Path(),
                dir.Path() / "status.json", dir.Path() / "status.json.err");
  EXPECT_EQ(json.Wait(), 0) << Slurp(dir.Path() / "status.json.err");
  EXPECT_NE(
      Slurp(dir.Path() / "status.json")
          .find("\"running\": true, \"pid\": " + std::to_string(bo.Pid()) + ", \"since_utc\": \""),
      std::string::npos)
      << Slurp(dir.Path() / "status.json");
  EXPECT_NE(
      Slurp(dir.Path() / "status.json")
          .find("\"bind\": \"127.0.0.1\", \"ports\": {\"articles\": " + std::to_string(a) +
                ", \"gestion\": " + std::to_string(g) + ", \"compta\": " + std::to_string(c) + "}"),
      std::string::npos)
      << Slurp(dir.Path() / "status.json");
  EXPECT_NE(text.find("servers      running"), std::string::npos) << text;
  EXPECT_NE(text.find("listening    127.0.0.1: articles " + std::to_string(a) + ", gestion " +
                      std::to_string(g) + ", compta " + std::to_string(c) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("articles     300\n"), std::string::npos) << text;
  bo.Stop();
  EXPECT_EQ(bo.Wait(), 0);
  std::ostringstream after, none, afterJson;
  EXPECT_EQ(BoRunQueryCommand({"status"}, (dir.Path() / "data").string(), after, none), 1);
  EXPECT_NE(after.str().find("servers      not running"), std::string::npos) << after.str();
  EXPECT_EQ(
      BoRunQueryCommand({"status", "--json"}, (dir.Path() / "data").string(), afterJson, none), 1);
  EXPECT_NE(afterJson.str().find("\"running\": false, \"pid\": "), std::string::npos)
      << afterJson.str();
}

// The program finds its samples beside itself, as installed: bin/ and share/tavelo-backoffice/.
// Without them a first start fails and leaves no data directory behind.
TEST(BoProgram, DefaultSamplesAreFoundBesideTheProgram) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "usr" / "bin");
  const fs::path exe = dir.Path() / "usr" / "bin" / "tavelo_backoffice";
  fs::copy_file(TAVELO_BACKOFFICE_EXE, exe);
  const fs::path work = dir.Path() / "work";
  fs::create_directories(work);

  TProgram lacking(exe.string(),
                   {"--articles-port", "0", "--gestion-port", "0", "--compta-port", "0"}, work,
                   dir.Path() / "out1", dir.Path() / "err1");
  EXPECT_EQ(lacking.Wait(), 1);
  EXPECT_NE(Slurp(dir.Path() / "err1")
                .find("cannot read sample file " +
                      (dir.Path() / "usr/share/tavelo-backoffice/").string()),
            std::string::npos)
      << Slurp(dir.Path() / "err1");
  EXPECT_FALSE(fs::exists(work / "backoffice_data"));

  fs::create_directories(dir.Path() / "usr" / "share");
  fs::copy(fs::path(TAVELO_SOURCE_DIR) / "backoffice" / "samples",
           dir.Path() / "usr" / "share" / "tavelo-backoffice");
  TProgram seeded(exe.string(),
                  {"--articles-port", "0", "--gestion-port", "0", "--compta-port", "0"}, work,
                  dir.Path() / "out2", dir.Path() / "err2");
  ASSERT_TRUE(WaitFor(dir.Path() / "out2", "LISTENING")) << Slurp(dir.Path() / "err2");
  EXPECT_NE(Slurp(dir.Path() / "err2")
                .find("from " + (dir.Path() / "usr/share/tavelo-backoffice").string() + "\n"),
            std::string::npos)
      << Slurp(dir.Path() / "err2");
  seeded.Stop();
  EXPECT_EQ(seeded.Wait(), 0);

  TProgram help(exe.string(), {"--help"}, work, dir.Path() / "help", dir.Path() / "help.err");
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(Slurp(dir.Path() / "help")
                .find("(default " + (dir.Path() / "usr/share/tavelo-backoffice").string() + ")"),
            std::string::npos)
      << Slurp(dir.Path() / "help");
}

// The administrator's guide shows status and recall as they answer: the run it shows is
// replayed here on the sample data (the times, pids, ports and the data directory aside).
std::string GuideBlock(const std::string& Command) {
  const std::string guide = Slurp(fs::path(TAVELO_SOURCE_DIR) / "docs" / "administrator.md");
  const size_t start = guide.find("$ " + Command + "\n");
  if (start == std::string::npos) return "no \"$ " + Command + "\" in the guide";
  const size_t from = start + Command.size() + 3;
  return guide.substr(from, guide.find("```", from) - from);
}

std::string Normalised(std::string Text, const std::string& DataDir) {
  for (size_t at; (at = Text.find(DataDir)) != std::string::npos;)
    Text.replace(at, DataDir.size(), "/var/lib/tavelo-backoffice");
  const std::pair<const char*, const char*> masks[] = {
      {R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)", "aaaa-mm-jj hh:mm:ss"},
      {R"(pid \d+)", "pid N"},
      {R"(articles \d+, gestion \d+, compta \d+)", "articles P, gestion P, compta P"},
      {R"(127\.0\.0\.1:\d{5})", "127.0.0.1:PPPPP"},
      {R"("pid": \d+)", "\"pid\": N"},
      {R"("articles": \d+, "gestion": \d+, "compta": \d+)",
       "\"articles\": P, \"gestion\": P, \"compta\": P"},
  };
  for (const auto& [pattern, by] : masks) Text = std::regex_replace(Text, std::regex(pattern), by);
  return Text;
}

void SendTo(int Port, const std::string& Datagram) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(Port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, Datagram.data(), Datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

// The back office of the depot "lyon" on ./data, on ports the system picks.
const std::vector<std::string> kLyonOnAnyPorts{"--data",         "data", "--articles-port", "0",
                                               "--gestion-port", "0",    "--compta-port",   "0",
                                               "--depot",        "lyon"};

TEST(BoProgram, TheGuidesStatusAndRecallExamplesAreWhatItAnswers) {
  TTempDir dir;
  const fs::path out = dir.Path() / "out", err = dir.Path() / "err";
  TProgram bo(TAVELO_BACKOFFICE_EXE, kLyonOnAnyPorts, dir.Path(), out, err);
  ASSERT_TRUE(WaitFor(out, "LISTENING")) << Slurp(err);
  unsigned a = 0, g = 0, c = 0;
  ASSERT_EQ(sscanf(Slurp(out).c_str(), "LISTENING articles=%u gestion=%u compta=%u", &a, &g, &c),
            3);
  const std::string lot =
      "ADDLOTETPEREMPTION;3400935265470;CHLORURE DE SODIUM 0,9% UNIDOSES 5ML B/40;";
  SendTo(a, "ARTICLESCAN;3526547");
  SendTo(a, "ARTICLESCAN;3131783");
  SendTo(g, lot + "24A117;2027/06/30;FA37140;FA37141");
  SendTo(g, lot + "24A117;2027/06/30;FA37140;FA37141");  // sent again: stored once
  SendTo(g, lot + "24B003;2027/09/30;FA37142");
  const std::string data = (dir.Path() / "data").string();
  std::string status;
  for (int i = 0; i < 400; ++i) {
    std::ostringstream o, e;
    BoRunQueryCommand({"status"}, data, o, e);
    status = o.str();
    if (status.find("scans        2\n") != std::string::npos &&
        status.find("lots         2 (2 records)\n") != std::string::npos)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Normalised(status, data),
            Normalised(GuideBlock("sudo tavelo_backoffice status"), data));
  std::ostringstream recall, none;
  EXPECT_EQ(BoRunQueryCommand({"recall", "24A117"}, data, recall, none), 0) << none.str();
  EXPECT_EQ(Normalised(recall.str(), data),
            Normalised(GuideBlock("sudo tavelo_backoffice recall 24A117"), data));
  std::ostringstream json;
  EXPECT_EQ(BoRunQueryCommand({"status", "--json"}, data, json, none), 0) << none.str();
  EXPECT_EQ(Normalised(json.str(), data),
            Normalised(GuideBlock("sudo tavelo_backoffice status --json"), data));
  bo.Stop();
  EXPECT_EQ(bo.Wait(), 0);
}

// Servers that run but cannot reach their database (PostgreSQL away) store nothing: status
// says so, with the engine's last words, and exits 1 for a monitor; 0 once it is back.
TEST(BoProgram, StatusExitsOneWhileTheServersCannotReachTheirDatabase) {
  TTempDir dir;
  const fs::path out = dir.Path() / "out", err = dir.Path() / "err";
  TProgram bo(TAVELO_BACKOFFICE_EXE, kLyonOnAnyPorts, dir.Path(), out, err);
  ASSERT_TRUE(WaitFor(out, "LISTENING")) << Slurp(err);
  const fs::path listening = dir.Path() / "data" / CONST_BO_LISTENING_FILENAME;
  ASSERT_TRUE(WaitFor(listening, "store=sqlite up\n")) << Slurp(listening);
  const std::string up = Slurp(listening);
  const std::string data = (dir.Path() / "data").string();
  struct TCase {
    std::string Store;  // the listening file's store lines
    int Status;
    std::string Line, Json;
  };
  const std::vector<TCase> cases{
      {"store=postgresql unreachable since 2026-12-17 08:10:04\nstore_error=server closed the "
       "connection unexpectedly\n",
       1,
       "store        postgresql unreachable since 2026-12-17 08:10:04 (server closed the "
       "connection unexpectedly)\n",
       "\"store\": \"postgresql unreachable since 2026-12-17 08:10:04\", \"store_error\": "
       "\"server closed the connection unexpectedly\""},
      {"store=postgresql up\n", 0, "store        postgresql up\n",
       "\"store\": \"postgresql up\", "},
  };
  for (const TCase& c : cases) {
    std::string text = up;
    text.replace(text.find("store=sqlite up\n"), 16, c.Store);
    std::ofstream(listening, std::ios::trunc) << text;
    std::ostringstream o, e, j;
    EXPECT_EQ(BoRunQueryCommand({"status"}, data, o, e), c.Status) << o.str() << e.str();
    EXPECT_NE(o.str().find("depot        lyon\n" + c.Line), std::string::npos) << o.str();
    EXPECT_EQ(BoRunQueryCommand({"status", "--json"}, data, j, e), c.Status) << e.str();
    EXPECT_NE(j.str().find(c.Json), std::string::npos) << j.str();
  }
  bo.Stop();
  EXPECT_EQ(bo.Wait(), 0);
}

// --allow adds to the default networks, --allow-only replaces them; the start-up line lists
// every network answered.
TEST(BoProgram, AllowAddsToTheDefaultNetworksAndAllowOnlyReplacesThem) {
  const struct {
    std::vector<std::string> Flags;
    std::string Line;
  } cases[] = {
      {{"--allow", "10.9.0.0/16", "--allow", "fd00::/8"},
       "answering senders of 127.0.0.0/8,::1/128,10.9.0.0/16,fd00::/8 (loopback, the --bind "
       "address's network, --allow)\n"},
      {{"--allow-only", "10.9.0.0/16"}, "answering senders of 10.9.0.0/16 (--allow-only)\n"},
      {{},
       "answering senders of 127.0.0.0/8,::1/128 (loopback, the --bind address's network, "
       "--allow)\n"},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    std::vector<std::string> args{"--data",         "data", "--articles-port", "0",
                                  "--gestion-port", "0",    "--compta-port",   "0"};
    args.insert(args.end(), c.Flags.begin(), c.Flags.end());
    TProgram bo(TAVELO_BACKOFFICE_EXE, args, dir.Path(), dir.Path() / "out", dir.Path() / "err");
    ASSERT_TRUE(WaitFor(dir.Path() / "out", "LISTENING")) << Slurp(dir.Path() / "err");
    EXPECT_NE(Slurp(dir.Path() / "err").find("tavelo_backoffice: " + c.Line), std::string::npos)
        << Slurp(dir.Path() / "err");
    bo.Stop();
    EXPECT_EQ(bo.Wait(), 0);
  }
}

// A start that cannot serve says why on one line, exits 1 (2 for a wrong flag) and leaves no
// data directory behind.
TEST(BoProgram, BadStartsEndWithOneLineAndCreateNothing) {
  TTempDir dir;
  const int taken = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  getsockname(taken, reinterpret_cast<sockaddr*>(&at), &len);
  const std::string port = std::to_string(ntohs(at.sin_port));
  const std::string longPath = "data/" + std::string(5000, 'x');
  const struct {
    std::vector<std::string> Args;
    int Status;
    std::string Says;
  } cases[] = {
      {{"--data", "data", "--gestion-port", port},
       1,
       "gestion server: cannot bind 127.0.0.1:" + port + ": Address already in use"},
      {{"--data", longPath}, 1, "cannot read the data directory data/xxx"},
      {{"--data", "data", "--allow", "10.0.0.0/8", "--allow-only", "10.0.0.0/8"},
       2,
       "--allow and --allow-only together"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--articles-port", "0", "--compta-port", "0"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    TProgram bo(TAVELO_BACKOFFICE_EXE, args, dir.Path(), dir.Path() / "out", dir.Path() / "err");
    EXPECT_EQ(bo.Wait(), c.Status) << Slurp(dir.Path() / "err");
    const std::string err = Slurp(dir.Path() / "err");
    EXPECT_EQ(err.rfind("tavelo_backoffice: " + c.Says, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(dir.Path() / "data")) << c.Says;
  }
  close(taken);
}

}  // namespace

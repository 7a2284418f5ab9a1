// port-db: a depot's SQLite back office copied into a PostgreSQL database of a private cluster
// (a fresh database per case): the round trip at several batch sizes, an interruption and the
// run that continues it, counts that differ, and the command line.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "port_db.h"
#include "port_db_command.h"
#include "query.h"
#include "store_sqlite.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavelo::testpg::ExecSql;
using tavelo::testpg::QueryValue;
using tavelo::testpg::TPgCluster;

// The servers' schema on PostgreSQL, made by their migrations.
bool PrepareTarget(const std::string& Target, std::string& Error) {
  return BoPortPrepareTarget(Target, Error);
}

// Runs raw SQL on the SQLite source, bypassing the store, so the test can add rows that a later
// port must pick up; a failed open ends only this helper, not the calling test.
void Sql(const fs::path& Db, const std::string& Text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Db.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, Text.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << msg;
  sqlite3_free(msg);
  sqlite3_close(db);
}

// Every row of a recall as one text, the depot aside.
std::vector<std::string> RecallLines(const std::vector<TBoRecallRow>& Rows) {
  std::vector<std::string> out;
  for (const TBoRecallRow& r : Rows)
    out.push_back(r.Lot + "|" + r.Cip13 + "|" + r.Designation + "|" + r.Peremption + "|" +
                  r.Facture + "|" + r.Client + "|" + r.Societe + "|" + r.At + "|" + r.Peer);
  return out;
}

// A depot's back office: a small catalogue, four lot records of three lots (one with a tab and
// a backslash in it), scans, a CIP13, a barcode, and two numbered facts.
class BoPortTest : public ::testing::Test {
 protected:
  // Builds the source with known counts: 3 articles, 2 invoices, 1 invoice line, 4 lots linked to
  // 4 invoice numbers in all, 5 scans, 1 CIP13, 1 barcode change, and 2 facts. The expectations in
  // the tests below are traced from these rows.
  void SetUp() override {
    db = dir.Path() / CONST_BO_DATABASE_FILENAME;
    TBoSqliteStore store;
    ASSERT_TRUE(store.Open(db.string())) << store.Error();
    ASSERT_TRUE(store.Begin());
    ASSERT_TRUE(store.InsertArticle({"3000001", "DOLIPRANE 1000MG, CPR", ""}));
    ASSERT_TRUE(store.InsertArticle({"3000002", "SPASFON", ""}));
    ASSERT_TRUE(store.InsertArticle({"3000003", "EFFERALGAN", ""}));
    ASSERT_TRUE(store.InsertInvoice({"FA37140",
                                     "01/02/2024",
                                     "CL00251",
                                     "PHARMACIE DE LA MAIRIE",
                                     15,
                                     {{"3000001", "DOLIPRANE", 2, "1.50", "0.1"}}}));
    ASSERT_TRUE(
        store.InsertInvoice({"FA37141", "01/02/2024", "CL00302", "PHARMACIE DU PONT", 15, {}}));
    ASSERT_TRUE(store.AddStockControl("FA37140"));
    ASSERT_TRUE(store.AddRecorded("FA37141"));
    ASSERT_TRUE(store.MarkSeeded());
    ASSERT_TRUE(store.Commit());
    // Lot L1 is recorded under two CIP13s, so a recall of L1 must return rows from both articles.
    ASSERT_TRUE(store.RecordLot("3400930000011", "DOLIPRANE", "L1", "2027/06/30",
                                {"FA37141", "FA37140"}, "10.0.0.5:4000"));
    ASSERT_TRUE(store.RecordLot("3400930000028", "SPASFON", "L1", "2026/03/31", {"FA37140"},
                                "10.0.0.6:4000"));
    // The tab and the backslash in this lot check that the copy keeps these characters unchanged
    // through to PostgreSQL.
    ASSERT_TRUE(store.RecordLot("3400930000011", "DOLIPRANE", "L\t2\\x", "2028/01/31", {"FA99999"},
                                "10.0.0.5:4000"));
    // A lot with no invoices adds no lot_invoices row, which leaves 2 + 1 + 1 = 4 of them.
    ASSERT_TRUE(
        store.RecordLot("3400930000011", "DOLIPRANE", "L3", "2028/01/31", {}, "10.0.0.5:4000"));
    for (const char* code : {"3000001", "3000002", "3000001"})
      ASSERT_TRUE(store.RecordScan(code, "ARTICLESCAN", "10.0.0.5:4000"));
    ASSERT_TRUE(store.RecordCip13("3000001", "3400930000011"));
    ASSERT_EQ(store.AddBarcode("3000003", "999123", "10.0.0.5:4000"), TBoStore::TAddBarcode::Added);
    // Each fact wraps one more scan of 3000002, so article_scans ends up holding 3000001, 3000002,
    // 3000001, 3000002, 3000002 in that order.
    for (int64_t n : {7, 8}) {
      const TBoFact fact{"0123456789abcdef", n,         1781599927315 + n,
                         "ARTICLESCAN",      "3000002", "10.0.0.5:4000"};
      ASSERT_EQ(store.BeginFact(fact), TBoStore::TFactSeen::New) << store.Error();
      ASSERT_TRUE(store.RecordScan("3000002", "ARTICLESCAN", "10.0.0.5:4000"));
      ASSERT_TRUE(store.CommitFact()) << store.Error();
    }
    // Each test gets its own new database on the shared cluster, carrying the servers' schema but
    // no rows.
    target = cluster().ConnInfo(cluster().CreateDatabase("port"));
    std::string error;
    ASSERT_TRUE(PrepareTarget(target, error)) << error;
  }

  static TPgCluster& cluster() { return TPgCluster::Shared(); }

  // Every port in these tests writes under depot "lyon"; only the batch size varies.
  TBoPortOptions Options(int64_t Batch = CONST_BO_PORT_BATCH_ROWS) const {
    TBoPortOptions o;
    o.SourcePath = db.string();
    o.Target = target;
    o.Depot = "lyon";
    o.BatchRows = Batch;
    return o;
  }

  // Runs the same recall query against the SQLite source, so that its lines can be compared with
  // the target's lines through RecallLines, which leaves the depot out.
  std::vector<std::string> SourceRecall(const std::string& Lot) const {
    TBoQuery q;
    EXPECT_TRUE(q.Open(db.string())) << q.Error();
    std::vector<TBoRecallRow> rows;
    EXPECT_TRUE(q.Recall(Lot, "", rows)) << q.Error();
    return RecallLines(rows);
  }
  std::vector<TBoRecallRow> TargetRecall(const std::string& Lot) const {
    TBoQuery q;
    EXPECT_TRUE(q.OpenPostgres(target)) << q.Error();
    std::vector<TBoRecallRow> rows;
    EXPECT_TRUE(q.Recall(Lot, "", rows)) << q.Error();
    return rows;
  }
  std::string Target(const std::string& Sql) const { return QueryValue(target, Sql); }

  // Runs the command with captured output streams, so tests can search what it printed and check
  // its exit status.
  int Command(const std::vector<std::string>& Args, std::string& Out, std::string& Err) {
    std::ostringstream out, err;
    const int rc = BoRunPortCommand(Args, out, err);
    Out = out.str();
    Err = err.str();
    return rc;
  }

  TTempDir dir;
  fs::path db;
  std::string target;
};

TEST_F(BoPortTest, EveryRowArrivesOnceUnderTheDepotWhateverTheBatchSize) {
  // 4 lot records, 5 scans: batches of one row, of a size that divides them, that does not,
  // and of more than there are.
  for (const int64_t batch : {1, 2, 3, 4, 5, 10000}) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    // Replacing the member target makes Options, Target and TargetRecall use this batch size's
    // fresh database.
    target = cluster().ConnInfo(cluster().CreateDatabase("trip"));
    std::string error;
    ASSERT_TRUE(PrepareTarget(target, error)) << error;
    TBoPortResult result;
    ASSERT_TRUE(BoPortDb(Options(batch), result, error)) << error;
    EXPECT_TRUE(result.CountsMatch());
    for (const TBoPortCount& c : result.Counts) {
      EXPECT_TRUE(c.Matches()) << c.Table << " " << c.Source << " " << c.Target;
    }
    // L1 spans two articles, L\t2\x has an escaped name, and L3 has no invoices.
    for (const std::string lot : {"L1", "L\t2\\x", "L3"}) {
      const std::vector<TBoRecallRow> rows = TargetRecall(lot);
      EXPECT_EQ(RecallLines(rows), SourceRecall(lot)) << lot;
      for (const TBoRecallRow& r : rows) EXPECT_EQ(r.Depot, "lyon");
    }
    EXPECT_EQ(Target("SELECT COUNT(*) FROM lots WHERE depot = 'lyon'"), "4");
    EXPECT_EQ(Target("SELECT string_agg(code, ',' ORDER BY id) FROM article_scans"),
              "3000001,3000002,3000001,3000002,3000002");
    EXPECT_EQ(Target("SELECT string_agg(station || '/' || number || '/' || depot, ',' ORDER BY "
                     "number) FROM facts"),
              "0123456789abcdef/7/lyon,0123456789abcdef/8/lyon");
    EXPECT_EQ(Target("SELECT code || ' ' || cip13 || ' ' || times || ' ' || depot FROM "
                     "article_cip13"),
              "3000001 3400930000011 1 lyon");
    EXPECT_EQ(Target("SELECT barcodes FROM articles WHERE code = '3000003'"), "999123");
    EXPECT_EQ(Target("SELECT code || ' ' || barcode FROM barcode_changes"), "3000003 999123");
    EXPECT_EQ(Target("SELECT quantite || ' ' || prix_unit FROM invoice_lines"), "2 1.50");
    EXPECT_EQ(Target("SELECT value FROM meta WHERE key = 'seeded'"), "1");
    // The sum covers SetUp's 21 rows; a lot's invoice links are not counted apart from the lot
    // they belong to.
    EXPECT_EQ(result.RowsCopied, 3 + 2 + 1 + 1 + 1 + 5 + 1 + 4 + 1 + 2);
  }
}

TEST_F(BoPortTest, AnInterruptedPortContinuesWithoutDoublingAndARunAgainCopiesNothing) {
  // Interrupted at its second batch of lots: the first batch of lots and the tables before
  // stay, the second batch is rolled back.
  TBoPortOptions o = Options(2);
  // Returning false refuses the commit of the second batch of lots, which ends the port with an
  // error.
  o.BeforeCommit = [](const std::string& Table, int64_t Batch) {
    return !(Table == "lots" && Batch == 2);
  };
  TBoPortResult result;
  std::string error;
  EXPECT_FALSE(BoPortDb(o, result, error));
  EXPECT_NE(error.find("interrupted in lots"), std::string::npos) << error;
  EXPECT_EQ(Target("SELECT COUNT(*) FROM lots"), "2");
  // With batch 2, the first two lots (the two L1 records) carry 2 + 1 = 3 invoice links, and those
  // links were committed together with their lots.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM lot_invoices"), "3");
  EXPECT_EQ(Target("SELECT COUNT(*) FROM article_scans"), "5");
  // Facts are copied after lots, so the interruption leaves none of them in the target, while the
  // scans, copied earlier, are all there.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM facts"), "0");

  // Continued: the rest only.
  ASSERT_TRUE(BoPortDb(Options(2), result, error)) << error;
  EXPECT_TRUE(result.CountsMatch());
  // The second run picks up where the committed batches stopped, so the first two lots and the
  // earlier tables are not copied again.
  EXPECT_EQ(result.RowsCopied, 2 + 1 + 2);  // the two last lots, the CIP13, the facts
  EXPECT_EQ(Target("SELECT COUNT(*) FROM lots"), "4");
  EXPECT_EQ(RecallLines(TargetRecall("L1")), SourceRecall("L1"));
  EXPECT_EQ(RecallLines(TargetRecall("L\t2\\x")), SourceRecall("L\t2\\x"));

  // Once more: nothing to copy, nothing doubled.
  ASSERT_TRUE(BoPortDb(Options(2), result, error)) << error;
  EXPECT_EQ(result.RowsCopied, 0);
  EXPECT_TRUE(result.CountsMatch());
  // times stays at 1, so the third run neither inserted the CIP13 again nor added to its count.
  EXPECT_EQ(Target("SELECT times FROM article_cip13"), "1");

  // What the source gained since is copied by the next run.
  Sql(db,
      "INSERT INTO article_scans (code, word, peer, at) VALUES ('3000003', 'ARTICLESCAN', 'p', "
      "'2026-01-01 00:00:00')");
  // The next run copies only the scan added to the source since the last run.
  ASSERT_TRUE(BoPortDb(Options(2), result, error)) << error;
  EXPECT_EQ(result.RowsCopied, 1);
  EXPECT_TRUE(result.CountsMatch());
}

TEST_F(BoPortTest, CountsThatDifferAreNamedWithExitStatusOne) {
  std::string out, err;
  ASSERT_EQ(Command({"port-db", "--from", dir.Path().string(), "--to", target, "--depot", "lyon"},
                    out, err),
            0)
      << out << err;
  EXPECT_NE(out.find("port-db: done, counts equal"), std::string::npos) << out;
  // Rows lost in the target since (a scan, an invoice of a lot, an article of the catalogue):
  // the next run says which tables differ, and by how much.
  ExecSql(target,
          "DELETE FROM article_scans WHERE id = (SELECT MIN(id) FROM article_scans);"
          "DELETE FROM lot_invoices WHERE number = 'FA99999';"
          "DELETE FROM articles WHERE code = '3000002'");
  // The run does not restore the deleted rows: it reports the counts per table and exits with 1,
  // naming each table that differs together with both of its counts.
  EXPECT_EQ(Command({"port-db", "--from", dir.Path().string(), "--to", target, "--depot", "lyon"},
                    out, err),
            1);
  EXPECT_NE(err.find("counts differ: articles (source 3, target 2), article_scans (source 5, "
                     "target 4), lot_invoices (source 4, target 3)"),
            std::string::npos)
      << err;
  // Tables whose counts agree are listed without the "differs" mark.
  EXPECT_NE(out.find("lots               4          4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("article_scans      5          4  differs\n"), std::string::npos) << out;
}

TEST_F(BoPortTest, CommandLineMistakesAreRefusedBeforeAnythingIsCopied) {
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string InErr;
  };
  const std::string from = dir.Path().string();
  // Status 2 marks a mistake in the arguments and status 1 a failure at run time, such as a
  // missing source database or an unreachable server. A URI that carries a password is refused
  // with a message pointing to ~/.pgpass.
  const std::vector<TCase> cases{
      {{"port-db", "--to", target}, 2, "--from DIR"},
      {{"port-db", "--from", from}, 2, "--to DATABASE"},
      {{"port-db", "--from", from, "--to", "/var/lib/x.sqlite"}, 2, "expected postgresql://"},
      {{"port-db", "--from", from, "--to", "postgresql://u:pw@h/db"}, 2, "~/.pgpass"},
      {{"port-db", "--from", from, "--to", target, "--depot", "a;b"}, 2, "--depot"},
      {{"port-db", "--from", from, "--to", target, "--depot", std::string(65, 'x')}, 2, "--depot"},
      {{"port-db", "--from", from, "--to", target, "--batch", "0"}, 2, "--batch"},
      {{"port-db", "--from", from, "--to", target, "--batch", "1x"}, 2, "--batch"},
      {{"port-db", "--from", from, "--to", target, "--depot"}, 2, "--depot wants a value"},
      {{"port-db", "--from", from, "--to", target, "extra"}, 2, "unexpected argument: extra"},
      {{"port-db", "--from", from + "/none", "--to", target}, 1, "no database at"},
      {{"port-db", "--from", from, "--to", "host=/nonexistent dbname=x"}, 1, "PostgreSQL"},
  };
  for (const TCase& c : cases) {
    std::string out, err, args;
    for (const std::string& a : c.Args) args += a + " ";
    EXPECT_EQ(Command(c.Args, out, err), c.Status) << args << "\n" << out << err;
    EXPECT_NE(err.find(c.InErr), std::string::npos) << args << "\n" << err;
  }
  // After every refused run, the target still has no articles and no progress table, which shows
  // that no case reached the copy.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM articles"), "0");
  EXPECT_EQ(Target("SELECT to_regclass('port_db_progress') IS NULL"), "t");
  // The longest depot name there may be is taken.
  std::string out, err;
  // 64 characters are accepted where 65 were refused above, so 64 is the limit for a depot name.
  EXPECT_EQ(Command({"port-db", "--from", from, "--to", target, "--depot", std::string(64, 'x')},
                    out, err),
            0)
      << err;
}

TEST_F(BoPortTest, ASecondFileIntoTheSameDepotIsRefused) {
  TBoPortResult result;
  std::string error;
  ASSERT_TRUE(BoPortDb(Options(), result, error)) << error;
  TTempDir other;
  // A byte-for-byte copy of the already ported file stands in for a second back office.
  fs::copy_file(db, other.Path() / CONST_BO_DATABASE_FILENAME);
  TBoPortOptions o = Options();
  o.SourcePath = (other.Path() / CONST_BO_DATABASE_FILENAME).string();
  // Porting this file under a depot that is already filled is refused.
  EXPECT_FALSE(BoPortDb(o, result, error));
  EXPECT_NE(error.find("takes a --depot of its own"), std::string::npos) << error;
  o.Depot = "lyon-2";
  ASSERT_TRUE(BoPortDb(o, result, error)) << error;
  EXPECT_TRUE(result.CountsMatch());
  // Facts are stored once whichever depot holds them: the second depot's copies are not.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM facts"), "2");
  // Under its own depot the copy is taken: lots double to 8, while facts stay at 2.
  EXPECT_EQ(Target("SELECT COUNT(*) FROM lots"), "8");
}

}  // namespace

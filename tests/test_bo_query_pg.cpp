// Questions across depots: two back offices of two depots writing into one PostgreSQL database
// (a private cluster, a fresh database per case), then recall and status as an administrator
// asks them; the read-only session; a SQLite file from before depots.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pg_cluster.h"
#include "query.h"
#include "query_command.h"
#include "read_db.h"
#include "store.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavelo::testpg::ExecSql;
using tavelo::testpg::TPgCluster;

std::unique_ptr<TBoStore> PgStore(const std::string& ConnInfo, const std::string& Depot) {
  std::unique_ptr<TBoStore> store = BoNewStore(TBoEngine::Postgresql);
  store->SetDepot(Depot);
  EXPECT_TRUE(store->Open(ConnInfo)) << store->Error();
  EXPECT_TRUE(store->Reachable()) << store->Error();
  return store;
}

// Lyon and Nantes both delivered lot L1 (Lyon twice, to two customers); Nantes alone L2.
class BoQueryPgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbname = TPgCluster::Shared().CreateDatabase("query");
    conninfo = TPgCluster::Shared().ConnInfo(dbname);
    lyon = PgStore(conninfo, "lyon");
    nantes = PgStore(conninfo, "nantes");
    ASSERT_TRUE(lyon->Begin());
    ASSERT_TRUE(lyon->InsertArticle({"3000001", "DOLIPRANE", ""}));
    ASSERT_TRUE(lyon->InsertInvoice(
        {"FA37140", "01/02/2024", "CL00251", "PHARMACIE DE LA MAIRIE", 15, {}}));
    ASSERT_TRUE(
        lyon->InsertInvoice({"FA37141", "01/02/2024", "CL00302", "PHARMACIE DU PONT", 15, {}}));
    ASSERT_TRUE(lyon->Commit());
    ASSERT_TRUE(lyon->RecordLot(kCip, "DOLIPRANE", "L1", "2027/06/30", {"FA37140", "FA37141"},
                                "10.0.0.5:4000"));
    ASSERT_TRUE(
        nantes->RecordLot(kCip, "DOLIPRANE", "L1", "2027/06/30", {"FA37140"}, "10.1.0.5:4000"));
    ASSERT_TRUE(
        nantes->RecordLot(kCip, "DOLIPRANE", "L2", "2028/01/31", {"FA37141"}, "10.1.0.5:4000"));
    ASSERT_TRUE(lyon->RecordScan("3000001", "ARTICLESCAN", "10.0.0.5:4000"));
    ASSERT_TRUE(nantes->RecordScan("3000001", "ARTICLESCANSTOCK", "10.1.0.5:4000"));
    ASSERT_TRUE(nantes->RecordScan("3000001", "ARTICLESCAN", "10.1.0.5:4000"));
    // Known times: Nantes's L1 first, then Lyon's; Nantes's scans latest of all.
    ExecSql(conninfo,
            "UPDATE lots SET at = CASE WHEN depot = 'nantes' AND lot = 'L1' THEN "
            "'2026-01-01 09:00:00' WHEN depot = 'lyon' THEN '2026-01-02 09:00:00' ELSE "
            "'2026-01-03 09:00:00' END;"
            "UPDATE article_scans SET at = CASE depot WHEN 'lyon' THEN '2026-01-01 08:00:00' "
            "ELSE '2026-01-04 08:00:00' END");
  }

  int Run(const std::vector<std::string>& Args, std::string& Out, std::string& Err) {
    std::ostringstream out, err;
    const int rc = BoRunQueryCommand(Args, dir.string(), out, err);
    Out = out.str();
    Err = err.str();
    return rc;
  }

  static constexpr const char* kCip = "3400930000011";
  std::string dbname, conninfo;
  std::unique_ptr<TBoStore> lyon, nantes;
  // No servers ever listened there.
  fs::path dir = fs::temp_directory_path() / "bo_query_pg_no_listening";
};

TEST_F(BoQueryPgTest, RecallNamesEveryDepotOldestFirst) {
  TBoQuery q;
  ASSERT_TRUE(q.OpenPostgres(conninfo)) << q.Error();
  std::vector<TBoRecallRow> rows;
  ASSERT_TRUE(q.Recall("L1", "", rows)) << q.Error();
  std::vector<std::string> got;
  for (const TBoRecallRow& r : rows)
    got.push_back(r.Depot + "|" + r.At + "|" + r.Facture + "|" + r.Client + "|" + r.Peer);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "nantes|2026-01-01 09:00:00|FA37140|CL00251|10.1.0.5:4000",
                     "lyon|2026-01-02 09:00:00|FA37140|CL00251|10.0.0.5:4000",
                     "lyon|2026-01-02 09:00:00|FA37141|CL00302|10.0.0.5:4000",
                 }));
  ASSERT_TRUE(q.Recall("L1", "3400930000028", rows));
  EXPECT_TRUE(rows.empty());
  ASSERT_TRUE(q.Recall("L1' OR '1'='1", "", rows));
  EXPECT_TRUE(rows.empty());

  // The command line: the URI form as the servers were given it, every output with the depot.
  std::string out, err;
  const std::string uri = TPgCluster::Shared().ConnUri(dbname);
  ASSERT_EQ(Run({"recall", "L1", "--database", uri}, out, err), 0) << err;
  EXPECT_EQ(out.rfind("depot   reported (UTC)", 0), 0u) << out;
  EXPECT_NE(out.find("\nnantes  2026-01-01 09:00:00  FA37140"), std::string::npos) << out;
  EXPECT_NE(out.find("3 row(s), 2 depot(s), 2 invoice(s), 2 customer(s)\n"), std::string::npos)
      << out;
  ASSERT_EQ(Run({"recall", "L2", "--database", conninfo, "--csv"}, out, err), 0) << err;
  EXPECT_NE(out.find(",2026-01-03 09:00:00,10.1.0.5:4000,nantes\r\n"), std::string::npos) << out;
  ASSERT_EQ(Run({"recall", "L2", "--database", conninfo, "--json"}, out, err), 0) << err;
  EXPECT_EQ(out.rfind("{\"rows\": [{\"depot\": \"nantes\", \"lot\": \"L2\"", 0), 0u) << out;
  EXPECT_EQ(Run({"recall", "L9", "--database", conninfo}, out, err), 1);
  EXPECT_NE(err.find("no report of lot L9"), std::string::npos) << err;
}

TEST_F(BoQueryPgTest, StatusGivesEachDepotsCountsAndLastReport) {
  TBoQuery q;
  ASSERT_TRUE(q.OpenPostgres(conninfo)) << q.Error();
  TBoStatusCounts s;
  ASSERT_TRUE(q.Status(s)) << q.Error();
  EXPECT_EQ(s.Articles, 1);
  EXPECT_EQ(s.Invoices, 2);
  EXPECT_EQ(s.Scans, 3);
  EXPECT_EQ(s.LotRecords, 3);
  EXPECT_EQ(s.Lots, 2);
  EXPECT_EQ(s.LastReport, "2026-01-04 08:00:00");
  EXPECT_EQ(s.LastReportWord, "ARTICLESCAN");
  ASSERT_EQ(s.Depots.size(), 2u);
  EXPECT_EQ(s.Depots[0].Depot, "lyon");
  EXPECT_EQ(s.Depots[0].Scans, 1);
  EXPECT_EQ(s.Depots[0].LotRecords, 1);
  EXPECT_EQ(s.Depots[0].LastReport, "2026-01-02 09:00:00");
  EXPECT_EQ(s.Depots[0].LastReportWord, "ADDLOTETPEREMPTION");
  EXPECT_EQ(s.Depots[1].Depot, "nantes");
  EXPECT_EQ(s.Depots[1].Scans, 2);
  EXPECT_EQ(s.Depots[1].LotRecords, 2);
  EXPECT_EQ(s.Depots[1].LastReport, "2026-01-04 08:00:00");
  EXPECT_EQ(s.Depots[1].LastReportWord, "ARTICLESCAN");

  std::string out, err;
  // No servers started with this directory: answered, exit status 1.
  EXPECT_EQ(Run({"status", "--database", conninfo}, out, err), 1) << err;
  EXPECT_NE(out.find("database     " + conninfo + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("depots       2\n"
                     "  depot   scans  lot records  last report (UTC)\n"
                     "  lyon    1      1            2026-01-02 09:00:00, ADDLOTETPEREMPTION\n"
                     "  nantes  2      2            2026-01-04 08:00:00, ARTICLESCAN\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Run({"status", "--database", conninfo, "--json"}, out, err), 1) << err;
  EXPECT_NE(out.find("\"depots\": [{\"depot\": \"lyon\", \"scans\": 1, \"lot_records\": 1, "
                     "\"last_report_utc\": \"2026-01-02 09:00:00\", \"last_report_word\": "
                     "\"ADDLOTETPEREMPTION\"}, {\"depot\": \"nantes\""),
            std::string::npos)
      << out;
}

TEST_F(BoQueryPgTest, TheQuestionsSessionWritesNothing) {
  std::string error;
  const std::unique_ptr<TBoReadDb> db = BoOpenReadPostgres(conninfo, error);
  ASSERT_TRUE(db) << error;
  std::string value;
  EXPECT_FALSE(db->Value("DELETE FROM lots RETURNING id", {}, value));
  EXPECT_NE(db->Error().find("read-only transaction"), std::string::npos) << db->Error();
  // Still usable after the refusal; values are bound, never pasted.
  ASSERT_TRUE(db->Value("SELECT COUNT(*) FROM lots WHERE depot = $1", {"nantes"}, value))
      << db->Error();
  EXPECT_EQ(value, "2");
  ASSERT_TRUE(db->Value("SELECT $1 || $2", {"a'", "--b"}, value)) << db->Error();
  EXPECT_EQ(value, "a'--b");
}

TEST(BoQueryPg, AWrongDatabaseIsSaidWithExitStatusThree) {
  const std::string conninfo = TPgCluster::Shared().ConnInfo("postgres");
  std::ostringstream out, err;
  // Reachable, but holds no back office.
  EXPECT_EQ(BoRunQueryCommand({"recall", "L1", "--database", conninfo},
                              fs::temp_directory_path().string(), out, err),
            3);
  EXPECT_NE(err.str().find("is not a back office database"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("--database " + conninfo), std::string::npos) << err.str();
}

// A file the servers have not opened since depots were named (schema 2): its rows are of no
// depot, shown "-".
TEST(BoQueryPg, AFileFromBeforeDepotsIsRecalledWithoutDepot) {
  TTempDir temp("bo_query_pg");
  const fs::path dir = temp.Path();
  const fs::path db = dir / CONST_BO_DATABASE_FILENAME;
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(h,
                   "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                   "INSERT INTO meta VALUES ('schema_version', '2');"
                   "CREATE TABLE articles (code TEXT PRIMARY KEY);"
                   "CREATE TABLE invoices (number TEXT PRIMARY KEY, client TEXT, societe TEXT);"
                   "CREATE TABLE article_scans (id INTEGER PRIMARY KEY, code, word, peer, at);"
                   "CREATE TABLE barcode_changes (id INTEGER PRIMARY KEY, code, barcode, peer, at);"
                   "CREATE TABLE article_cip13 (code, cip13, first_seen, last_seen, times);"
                   "CREATE TABLE lots (id INTEGER PRIMARY KEY, code, designation, lot, peremption, "
                   "factures, peer, at);"
                   "CREATE TABLE lot_invoices (lot_id, number);"
                   "INSERT INTO lots VALUES (1, 'C', 'D', 'L1', '2027/06/30', 'FA1', 'p', "
                   "'2026-01-01 00:00:00');"
                   "INSERT INTO lot_invoices VALUES (1, 'FA1');"
                   "INSERT INTO article_scans VALUES (1, '3000001', 'ARTICLESCAN', 'p', "
                   "'2026-01-02 00:00:00')",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(h);
  std::ostringstream out, err, status;
  EXPECT_EQ(BoRunQueryCommand({"recall", "L1"}, dir.string(), out, err), 0) << err.str();
  EXPECT_NE(out.str().find("\n-      2026-01-01 00:00:00  FA1"), std::string::npos) << out.str();
  EXPECT_EQ(BoRunQueryCommand({"status"}, dir.string(), status, err), 1) << err.str();
  EXPECT_NE(status.str().find("  -      1      1            2026-01-02 00:00:00, ARTICLESCAN\n"),
            std::string::npos)
      << status.str();
}

}  // namespace

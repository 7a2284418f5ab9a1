// The back office's side of confirmed delivery: numbered Ids read strictly, the negotiation,
// replies carrying the request's Id whole and in parts, facts stored once per (station, number)
// whatever the copies and ports, dated by their TIME, refusals, the migration of a schema-1
// database, and confirmations that never come before the commit. The servers run in a thread
// of the test on loopback ephemeral ports; the test speaks raw datagrams to them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bo_desk.h"
#include "bo_server_thread.h"
#include "bo_test_db.h"
#include "generator.h"
#include "handlers.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_envelope.h"
#include "numbered.h"
#include "server.h"
#include "store_sqlite.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStationA = "0123456789abcdef";
constexpr const char* kStationB = "fedcba9876543210";
// 2026-03-04 05:06:07.890 UTC
constexpr int64_t kTime = 1772600767890;

// Rows of a query on its own connection, every column as text joined by "|".
std::vector<std::string> Rows(const fs::path& Db, const std::string& Sql) {
  return SqliteRows(Db, Sql);
}

std::string One(const fs::path& Db, const std::string& Sql) {
  const std::vector<std::string> r = Rows(Db, Sql);
  return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " rows>";
}

void Exec(sqlite3* Db, const std::string& Sql) {
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
}

std::string Fact(const std::string& Word, const char* Station, int64_t Number,
                 int64_t Time = kTime) {
  return Word + "/" + Station + "/" + std::to_string(Number) + "/" + std::to_string(Time);
}

std::string Read(const std::string& Word, const char* Station, int64_t Number) {
  return Word + "/" + Station + "/" + std::to_string(Number);
}

// --- Ids, dates, features: pure functions ---

TEST(BoNumberedId, ReadsTheThreeAndFourFieldFormsStrictly) {
  struct TCase {
    std::string Id;
    TBoIdKind Kind;
    int64_t Number = 0;
    int64_t Time = -1;
  };
  const std::string s = kStationA;
  const std::vector<TCase> cases{
      {"ARTICLESCAN", TBoIdKind::Plain},
      {"", TBoIdKind::Plain},
      {"INFOFACTURE/" + s + "/1", TBoIdKind::Numbered, 1},
      {"INFOFACTURE/" + s + "/9223372036854775807", TBoIdKind::Numbered, INT64_MAX},
      {"INFOFACTURE/" + s + "/9223372036854775808", TBoIdKind::Malformed},  // 2^63
      {"INFOFACTURE/" + s + "/99999999999999999999", TBoIdKind::Malformed},
      {"INFOFACTURE/" + s + "/0", TBoIdKind::Malformed},
      {"INFOFACTURE/" + s + "/01", TBoIdKind::Malformed},  // one number, one spelling
      {"INFOFACTURE/" + s + "/-1", TBoIdKind::Malformed},
      {"INFOFACTURE/" + s + "/+1", TBoIdKind::Malformed},
      {"INFOFACTURE/" + s + "/1a", TBoIdKind::Malformed},
      {"INFOFACTURE/" + s + "/", TBoIdKind::Malformed},
      {"INFOFACTURE/" + s, TBoIdKind::Malformed},
      {"INFOFACTURE/", TBoIdKind::Malformed},
      {"/" + s + "/1", TBoIdKind::Malformed},
      {"INFOFACTURE/0123456789abcde/1", TBoIdKind::Malformed},    // 15 digits
      {"INFOFACTURE/0123456789abcdef0/1", TBoIdKind::Malformed},  // 17
      {"INFOFACTURE/0123456789ABCDEF/1", TBoIdKind::Malformed},   // upper case
      {"INFOFACTURE/0123456789abcdeg/1", TBoIdKind::Malformed},
      {"ARTICLESCAN/" + s + "/7/0", TBoIdKind::Numbered, 7, 0},
      {"ARTICLESCAN/" + s + "/7/" + std::to_string(kTime), TBoIdKind::Numbered, 7, kTime},
      {"ARTICLESCAN/" + s + "/7/253402300799999", TBoIdKind::Numbered, 7, 253402300799999},
      {"ARTICLESCAN/" + s + "/7/253402300800000", TBoIdKind::Malformed},  // year 10000
      {"ARTICLESCAN/" + s + "/7/01", TBoIdKind::Malformed},
      {"ARTICLESCAN/" + s + "/7/", TBoIdKind::Malformed},
      {"ARTICLESCAN/" + s + "/7/1.5", TBoIdKind::Malformed},
      {"ARTICLESCAN/" + s + "/7/1/2", TBoIdKind::Malformed},
  };
  for (const TCase& c : cases) {
    TBoNumberedId n;
    EXPECT_EQ(BoParseId(c.Id, n), c.Kind) << c.Id;
    if (c.Kind != TBoIdKind::Numbered) continue;
    EXPECT_EQ(n.Station, s) << c.Id;
    EXPECT_EQ(n.Number, c.Number) << c.Id;
    EXPECT_EQ(n.TimeMs, c.Time) << c.Id;
    EXPECT_EQ(n.Word, BoIdWord(c.Id)) << c.Id;
  }
}

TEST(BoNumberedId, ExpiryMustBeACalendarDay) {
  const std::map<std::string, bool> cases{
      {"2027/06/30", true},  {"2024/02/29", true},  {"2000/02/29", true},  {"2023/02/29", false},
      {"2100/02/29", false}, {"2024/13/45", false}, {"2024/04/31", false}, {"2024/12/31", true},
      {"2024/00/10", false}, {"2024/01/00", false}, {"0000/01/01", false}, {"2024-01-01", false},
      {"2024/1/011", false}, {"24/01/2024", false}, {"2024/01/32", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(BoIsCalendarDate(text), ok) << text;
}

TEST(BoNumberedId, TimeTextIsUtcToTheSecond) {
  EXPECT_EQ(BoUtcText(kTime), "2026-03-04 05:06:07");
  EXPECT_EQ(BoUtcText(0), "1970-01-01 00:00:00");
  EXPECT_EQ(BoUtcText(CONST_BO_MAX_FACT_TIME_MS), "9999-12-31 23:59:59");
}

// --- The servers on loopback ---

// The three servers over a fresh database of each engine, served from a thread of the test.
class BoConfirm : public ::testing::TestWithParam<TBoEngine> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.Open(data->Target())) << store.Error();
    ASSERT_TRUE(store.Begin());
    // 2,000 articles: the list travels in parts.
    for (const TBoArticle& a : BoGenerateArticles(2000)) ASSERT_TRUE(store.InsertArticle(a));
    ASSERT_TRUE(store.InsertArticle({"3000001", "DOLIPRANE", "111111"}));
    ASSERT_TRUE(store.Commit());
    ASSERT_NO_FATAL_FAILURE(servers.Bind(handlers, out));
    servers.Serve();
  }
  void TearDown() override { servers.Stop(); }
  uint16_t Port(TBoRole Role) const { return servers.Port(Role); }
  // Sends and returns the reply (parts joined).
  std::optional<std::string> Ask(TDesk& Desk, TBoRole Role, const std::string& Id,
                                 const std::string& Payload) {
    Desk.Send(Port(Role), Id, Payload);
    return Desk.Message();
  }

  std::vector<std::string> Rows(const std::string& Sql) { return data->Rows(Sql); }
  std::string One(const std::string& Sql) { return data->One(Sql); }

  std::unique_ptr<TBoTestDb> data = TBoTestDb::Make(GetParam());
  std::unique_ptr<TBoStore> owned = BoNewStore(GetParam());
  TBoStore& store = *owned;
  TBoHandlers handlers{store};
  TLockedLog log;
  std::ostream out{&log};
  TBoServerThread servers;
};

TEST_P(BoConfirm, EveryServerSaysItSpeaksTheExtensionPlainOrNumbered) {
  TDesk desk;
  for (TBoRole role : {TBoRole::Articles, TBoRole::Gestion, TBoRole::Compta}) {
    const std::string numbered = Read("TAVELOEXT", kStationA, 5);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"CONFIRM1", "TAVELOEXT;CONFIRM1"},
        {"LATER2,CONFIRM1", "TAVELOEXT;CONFIRM1"},
        {"LATER2", "TAVELOEXT;"},  // none of those offered
    };
    for (const auto& [offered, reply] : cases)
      EXPECT_EQ(Ask(desk, role, "TAVELOEXT", offered), reply) << offered;
    EXPECT_EQ(Ask(desk, role, numbered, "CONFIRM1"), numbered + ";CONFIRM1");
  }
}

TEST_P(BoConfirm, NumberedReadsAreAnsweredUnderTheirIdWholeAndInParts) {
  TDesk desk;
  // Whole: the invoice (unknown here) and the accounting filter.
  const std::string invoice = Read(CMD_INFOFACTURE, kStationA, 41);
  EXPECT_EQ(Ask(desk, TBoRole::Gestion, invoice, "FA99999"),
            invoice + ";FA99999;;;FACTURE INCONNUE;0");
  const std::string filter = Read(CMD_FILTREFACTURESDEJAENREGISTREES, kStationA, 42);
  EXPECT_EQ(Ask(desk, TBoRole::Compta, filter, "FA1;FA2"), filter + ";FA1;FA2");
  const std::string stock = Read(CMD_LISTEFACTURESPOURCONTROLESTOCK, kStationA, 43);
  EXPECT_EQ(Ask(desk, TBoRole::Gestion, stock, CMD_LISTEFACTURESPOURCONTROLESTOCK), stock + ";");
  const std::string updates = Read(CMD_UPDATEGRILLEARTICLESTAVELO, kStationA, 44);
  EXPECT_EQ(Ask(desk, TBoRole::Articles, updates, ""), updates + ";");

  // In parts: every part names the request.
  const std::string list = Read(CMD_GRILLEARTICLESTAVELO, kStationA, 45);
  desk.Send(Port(TBoRole::Articles), list, "");
  int parts = 0;
  std::vector<std::string> ids;
  const std::optional<std::string> whole = desk.Message(&parts, &ids);
  ASSERT_TRUE(whole);
  EXPECT_GT(parts, 1);
  EXPECT_EQ(ids, std::vector<std::string>(static_cast<size_t>(parts), list));
  EXPECT_EQ(whole->substr(0, list.size() + 1), list + ";");
  EXPECT_EQ(whole->substr(list.size() + 1), *store.ArticleListText());

  // Plain, as ever: the word comes back.
  const std::optional<std::string> plain = Ask(desk, TBoRole::Gestion, CMD_INFOFACTURE, "FA99999");
  EXPECT_EQ(plain, std::string(CMD_INFOFACTURE) + ";FA99999;;;FACTURE INCONNUE;0");
}

TEST_P(BoConfirm, MalformedNumberedIdsGetNoReplyAndAFewLogLines) {
  TDesk desk;
  const std::vector<std::string> malformed{
      "INFOFACTURE/0123456789abcdef/0",  "INFOFACTURE/0123456789ABCDEF/1",
      "INFOFACTURE/0123456789abcdef/01", "ARTICLESCAN/0123456789abcdef/1/x",
      "INFOFACTURE/0123456789abcdef",    "ARTICLESCAN/0123456789abcdef/1/2/3",
  };
  // Three rounds: more than the lines allowed per window.
  for (int round = 0; round < 3; ++round)
    for (const std::string& id : malformed) desk.Send(Port(TBoRole::Gestion), id, "FA99999");
  // Handled in order: the next reply is the valid request's, nothing came before it.
  const std::string ok = Read(CMD_INFOFACTURE, kStationA, 1);
  EXPECT_EQ(Ask(desk, TBoRole::Gestion, ok, "FA99999"), ok + ";FA99999;;;FACTURE INCONNUE;0");
  EXPECT_EQ(log.Count("dropped: malformed numbered Id"),
            static_cast<size_t>(CONST_BO_MALFORMED_LOG_LINES));
  EXPECT_EQ(One("SELECT COUNT(*) FROM article_scans"), "0");
}

// Every fact sent three times, twice from one port and once from another (a station started
// again): confirmed each time, stored once; counted scans counted once; the plain scan beside
// them counted for each copy, as before.
TEST_P(BoConfirm, EachFactIsStoredOnceWhateverTheCopiesAndPorts) {
  TDesk first, second;
  struct TCase {
    TBoRole Role;
    std::string Word, Payload;
  };
  const std::vector<TCase> facts{
      {TBoRole::Articles, CMD_ARTICLESCAN, "3000001"},
      {TBoRole::Articles, CMD_ARTICLESCANSTOCK, "3000001"},
      {TBoRole::Articles, CMD_ARTICLESCAN, "3000001"},  // a second scan of the same article
      {TBoRole::Articles, CMD_ADDCIP13, "3000001;3400930000011"},
      {TBoRole::Articles, CMD_ADDBARCODE, "3000001;ABC123456"},
      {TBoRole::Gestion, CMD_ADDLOTETPEREMPTION,
       "3400930000011;DOLIPRANE;LOT7;2027/06/30;FA37140;FA37141"},
  };
  int64_t number = 100;
  for (const TCase& c : facts) {
    const std::string id = Fact(c.Word, kStationA, ++number);
    for (TDesk* d : {&first, &first, &second})
      EXPECT_EQ(Ask(*d, c.Role, id, c.Payload), id + ";OK") << id;
  }
  // The same number from another station is another fact.
  const std::string other = Fact(CMD_ARTICLESCAN, kStationB, 101);
  EXPECT_EQ(Ask(second, TBoRole::Articles, other, "3000001"), other + ";OK");
  for (int i = 0; i < 2; ++i) second.Send(Port(TBoRole::Articles), CMD_ARTICLESCAN, "3000001");
  // Wait for the plain ones through a read behind them.
  EXPECT_TRUE(Ask(second, TBoRole::Articles, CMD_UPDATEGRILLEARTICLESTAVELO, ""));

  EXPECT_EQ(
      Rows("SELECT word, station FROM article_scans ORDER BY id"),
      (std::vector<std::string>{
          "ARTICLESCAN|" + std::string(kStationA), "ARTICLESCANSTOCK|" + std::string(kStationA),
          "ARTICLESCAN|" + std::string(kStationA), "ARTICLESCAN|" + std::string(kStationB),
          "ARTICLESCAN|", "ARTICLESCAN|"}));
  EXPECT_EQ(One("SELECT times FROM article_cip13"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM barcode_changes"), "1");
  EXPECT_EQ(One("SELECT barcodes FROM articles WHERE code = '3000001'"), "111111 ABC123456");
  EXPECT_EQ(One("SELECT COUNT(*) FROM lots"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM lot_invoices"), "2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM facts"), std::to_string(facts.size() + 1));
  EXPECT_EQ(One("SELECT COUNT(*) FROM facts WHERE station = '" + std::string(kStationA) + "'"),
            std::to_string(facts.size()));
}

// A burst: the facts read in one turn share one commit. Each is confirmed, once stored; a
// refused one among them undoes itself alone; the plain scans beside them are recorded.
TEST_P(BoConfirm, ABurstOfFactsIsStoredOnceEachAndConfirmedEach) {
  TDesk desk;
  constexpr int kFacts = 150;
  std::set<std::string> ids;
  for (int i = 1; i <= kFacts; ++i) {
    const std::string id = Fact(CMD_ARTICLESCAN, kStationA, i);
    ids.insert(id);
    for (int copy = 0; copy < 2; ++copy) desk.Send(Port(TBoRole::Articles), id, "3000001");
    if (i % 50 == 0) {
      desk.Send(Port(TBoRole::Articles), Fact(CMD_ADDBARCODE, kStationB, i), "9999999;ABC123456");
      desk.Send(Port(TBoRole::Articles), CMD_ARTICLESCAN, "3000002");
    }
  }
  std::set<std::string> confirmed;
  int refused = 0;
  while (confirmed.size() < ids.size() || refused < 3) {
    const std::optional<std::string> dg = desk.Next();
    ASSERT_TRUE(dg) << confirmed.size() << " confirmed, " << refused << " refused";
    const TDatagram d = ParseDatagram(*dg);
    if (d.Payload == "OK") {
      EXPECT_TRUE(ids.count(std::string(d.Id))) << *dg;
      confirmed.insert(std::string(d.Id));
    } else {
      EXPECT_EQ(d.Payload, "REFUSE;unknown article 9999999") << *dg;
      ++refused;
    }
  }
  EXPECT_EQ(One("SELECT COUNT(*) FROM article_scans WHERE code = '3000001'"),
            std::to_string(kFacts));
  EXPECT_EQ(One("SELECT COUNT(*) FROM article_scans WHERE code = '3000002'"), "3");
  EXPECT_EQ(One("SELECT COUNT(*) FROM facts"), std::to_string(kFacts));
  EXPECT_EQ(One("SELECT COUNT(*) FROM barcode_changes"), "0");
}

// The scan's time, not the arrival's: a fact re-sent a day later keeps its first time.
TEST_P(BoConfirm, FactsAreDatedByTheirTimeAndNamedByTheirStation) {
  TDesk desk;
  const int64_t day = 86400000;
  const std::string scan = Fact(CMD_ARTICLESCAN, kStationA, 1, kTime);
  const std::string lot = Fact(CMD_ADDLOTETPEREMPTION, kStationA, 2, kTime + day);
  const std::string cip = Fact(CMD_ADDCIP13, kStationA, 3, kTime + 2 * day);
  const std::string cipEarlier = Fact(CMD_ADDCIP13, kStationA, 4, kTime - day);  // re-sent late
  const std::string teach = Fact(CMD_ADDBARCODE, kStationA, 5, kTime);
  EXPECT_EQ(Ask(desk, TBoRole::Articles, scan, "3000001"), scan + ";OK");
  EXPECT_EQ(Ask(desk, TBoRole::Gestion, lot, "3400930000011;DOLIPRANE;L9;2027/06/30;FA37140"),
            lot + ";OK");
  EXPECT_EQ(Ask(desk, TBoRole::Articles, cip, "3000001;3400930000011"), cip + ";OK");
  EXPECT_EQ(Ask(desk, TBoRole::Articles, cipEarlier, "3000001;3400930000011"), cipEarlier + ";OK");
  EXPECT_EQ(Ask(desk, TBoRole::Articles, teach, "3000001;ZZZ999999"), teach + ";OK");
  const std::string a = kStationA;
  EXPECT_EQ(One("SELECT at, station FROM article_scans"), "2026-03-04 05:06:07|" + a);
  EXPECT_EQ(One("SELECT at, station FROM lots"), "2026-03-05 05:06:07|" + a);
  EXPECT_EQ(One("SELECT first_seen, last_seen, times FROM article_cip13"),
            "2026-03-03 05:06:07|2026-03-06 05:06:07|2");
  EXPECT_EQ(One("SELECT at, station FROM barcode_changes"), "2026-03-04 05:06:07|" + a);
  EXPECT_EQ(One("SELECT word, at FROM facts WHERE number = 1"), "ARTICLESCAN|2026-03-04 05:06:07");
  // A plain request is dated by its arrival, and has no station.
  desk.Send(Port(TBoRole::Articles), CMD_ARTICLESCAN, "3000002");
  ASSERT_TRUE(Ask(desk, TBoRole::Articles, CMD_UPDATEGRILLEARTICLESTAVELO, ""));
  EXPECT_EQ(One("SELECT CASE WHEN at > '2026-03-05' THEN 'arrival' ELSE 'scan' END, station "
                "FROM article_scans WHERE code = '3000002'"),
            "arrival|");
}

TEST_P(BoConfirm, FactsThatCanNeverBeStoredAreRefusedWithTheirReason) {
  TDesk desk;
  struct TCase {
    TBoRole Role;
    std::string Word, Payload, Reason;
  };
  const std::vector<TCase> cases{
      {TBoRole::Gestion, CMD_ADDLOTETPEREMPTION, "3400930000011;DOLIPRANE;L1;2024/13/45;FA37140",
       "expiry 2024/13/45 is not a calendar day"},
      {TBoRole::Gestion, CMD_ADDLOTETPEREMPTION, "3400930000011;DOLIPRANE;L1;2023/02/29;FA37140",
       "expiry 2023/02/29 is not a calendar day"},
      {TBoRole::Gestion, CMD_ADDLOTETPEREMPTION, "3400930000011;DOLIPRANE;L1;2027/06/30",
       "expected code,designation,lot,aaaa/mm/jj,invoices"},
      {TBoRole::Gestion, CMD_ADDLOTETPEREMPTION, "3400930000011;DOLIPRANE;L1;2027/06/30;",
       "no invoice concerned"},
      {TBoRole::Articles, CMD_ARTICLESCAN, "", "expected one article code"},
      {TBoRole::Articles, CMD_ADDCIP13, "3000001;340093", "expected code,CIP13"},
      {TBoRole::Articles, CMD_ADDBARCODE, "3000001;AB", "barcode of 2 bytes"},
      {TBoRole::Articles, CMD_ADDBARCODE, "9999999;ABC123456", "unknown article 9999999"},
  };
  int64_t number = 0;
  for (const TCase& c : cases) {
    const std::string id = Fact(c.Word, kStationA, ++number);
    const std::optional<std::string> reply = Ask(desk, c.Role, id, c.Payload);
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ(reply->rfind(id + ";REFUSE;" + c.Reason, 0), 0u) << *reply;
  }
  // A fact's Id without its time, and a number that already holds another fact.
  const std::string untimed = Read(CMD_ARTICLESCAN, kStationA, 50);
  EXPECT_EQ(Ask(desk, TBoRole::Articles, untimed, "3000001"),
            untimed + ";REFUSE;no time in the Id of a fact");
  const std::string stored = Fact(CMD_ARTICLESCAN, kStationA, 51);
  EXPECT_EQ(Ask(desk, TBoRole::Articles, stored, "3000001"), stored + ";OK");
  const std::string reused = Fact(CMD_ARTICLESCANSTOCK, kStationA, 51);
  EXPECT_EQ(Ask(desk, TBoRole::Articles, reused, "3000001"),
            reused + ";REFUSE;number 51 already holds another fact");
  // A plain lot with an impossible expiry: no reply (none ever), not recorded, said in the log.
  desk.Send(Port(TBoRole::Gestion), CMD_ADDLOTETPEREMPTION,
            "3400930000011;DOLIPRANE;L1;2024/13/45;FA37140");
  ASSERT_TRUE(Ask(desk, TBoRole::Gestion, CMD_LISTEFACTURESPOURCONTROLESTOCK, ""));
  EXPECT_EQ(One("SELECT COUNT(*) FROM lots"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM article_scans"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM barcode_changes"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM facts"), "1");
  EXPECT_EQ(log.Count("rejected: expiry 2024/13/45 is not a calendar day"), 1u);
}

// Another process holds the write lock: no confirmation while the fact is not stored (its
// copies wait once), the confirmation once it is.
TEST_P(BoConfirm, AConfirmationComesOnlyOnceTheFactIsCommitted) {
  data->HoldWrites();
  TDesk desk;
  const std::string id = Fact(CMD_ARTICLESCAN, kStationA, 9);
  for (int i = 0; i < 3; ++i) desk.Send(Port(TBoRole::Articles), id, "3000001");
  // A read is answered meanwhile; no confirmation has come before it.
  const std::optional<std::string> read =
      Ask(desk, TBoRole::Articles, CMD_UPDATEGRILLEARTICLESTAVELO, "");
  EXPECT_EQ(read, std::string(CMD_UPDATEGRILLEARTICLESTAVELO) + ";");
  EXPECT_FALSE(desk.Next(300)) << "confirmed before stored";
  EXPECT_EQ(One("SELECT COUNT(*) FROM facts"), "0");
  data->ReleaseWrites();
  EXPECT_EQ(desk.Next(), id + ";OK");
  EXPECT_EQ(One("SELECT COUNT(*) FROM article_scans"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM facts"), "1");
  // The copies that came while it waited were not queued behind it: one confirmation.
  EXPECT_FALSE(desk.Next(300));
  EXPECT_EQ(log.Count("copy of a fact stored already"), 0u);
  EXPECT_GE(log.Count("waits for the database"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, BoConfirm, kBoEngines, BoEngineName);

// --- The store alone ---

// A store of each engine over a fresh database.
class BoStoreEngines : public ::testing::TestWithParam<TBoEngine> {
 protected:
  std::unique_ptr<TBoTestDb> data = TBoTestDb::Make(GetParam());
};

// The handlers over a store whose database another connection holds: the fact is neither
// stored nor confirmed, and asks to be tried again; once free, it is.
TEST_P(BoStoreEngines, ALockedDatabaseStoresNothingAndConfirmsNothing) {
  std::unique_ptr<TBoStore> store = data->Open();
  TBoHandlers handlers(*store);
  data->HoldWrites();
  const std::string id = Fact(CMD_ARTICLESCAN, kStationA, 1);
  TBoReply r = handlers.Handle(TBoRole::Articles, id, "3000001", "127.0.0.1:5");
  EXPECT_TRUE(r.Retry) << r.Note;
  EXPECT_EQ(r.Payload, nullptr);
  data->ReleaseWrites();
  EXPECT_EQ(data->One("SELECT COUNT(*) FROM facts"), "0");
  r = handlers.Handle(TBoRole::Articles, id, "3000001", "127.0.0.1:5");
  EXPECT_FALSE(r.Retry);
  ASSERT_NE(r.Payload, nullptr) << r.Note;
  EXPECT_EQ(*r.Payload, "OK");
  EXPECT_EQ(data->One("SELECT COUNT(*) FROM article_scans"), "1");
}

// A database of schema 1 (as an old back office wrote it) is brought to schema 3: its rows
// untouched, the new columns (station, depot) empty for them, facts stored once from then on.
TEST(BoConfirmStore, ASchemaOneDatabaseIsMigratedWithItsRowsUntouched) {
  TTempDir dir;
  const fs::path db = dir.Path() / CONST_BO_DATABASE_FILENAME;
  const char* kSchema1 = R"SQL(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE articles(code TEXT PRIMARY KEY, designation TEXT NOT NULL,
  barcodes TEXT NOT NULL DEFAULT '', position INTEGER NOT NULL UNIQUE);
CREATE TABLE invoices(number TEXT PRIMARY KEY, date TEXT NOT NULL, client TEXT NOT NULL,
  societe TEXT NOT NULL, port INTEGER NOT NULL);
CREATE TABLE invoice_lines(number TEXT NOT NULL, line_no INTEGER NOT NULL, code TEXT NOT NULL,
  designation TEXT NOT NULL, quantite INTEGER NOT NULL, prix_unit TEXT NOT NULL,
  poids_unit TEXT NOT NULL, PRIMARY KEY(number, line_no));
CREATE TABLE stock_control(number TEXT PRIMARY KEY, position INTEGER NOT NULL);
CREATE TABLE recorded_invoices(number TEXT PRIMARY KEY);
CREATE TABLE article_scans(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL,
  word TEXT NOT NULL, peer TEXT NOT NULL, at TEXT NOT NULL);
CREATE TABLE article_cip13(code TEXT NOT NULL, cip13 TEXT NOT NULL, first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL, times INTEGER NOT NULL, PRIMARY KEY(code, cip13));
CREATE TABLE barcode_changes(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL,
  barcode TEXT NOT NULL, peer TEXT NOT NULL, at TEXT NOT NULL);
CREATE TABLE lots(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT NOT NULL,
  designation TEXT NOT NULL, lot TEXT NOT NULL, peremption TEXT NOT NULL,
  factures TEXT NOT NULL, peer TEXT NOT NULL, at TEXT NOT NULL);
CREATE TABLE lot_invoices(lot_id INTEGER NOT NULL, number TEXT NOT NULL,
  PRIMARY KEY(lot_id, number));
CREATE INDEX lots_by_lot ON lots(lot, code);
INSERT INTO meta VALUES('schema_version', '1'), ('seeded', '1');
INSERT INTO articles VALUES('3000001', 'DOLIPRANE', '111111', 1);
INSERT INTO article_scans(code, word, peer, at) VALUES('3000001', 'ARTICLESCAN', '10.0.0.5:4000',
  '2025-01-02 03:04:05');
INSERT INTO barcode_changes(code, barcode, peer, at) VALUES('3000001', '111111', 'p',
  '2025-01-02 03:04:06');
INSERT INTO lots(code, designation, lot, peremption, factures, peer, at) VALUES('3400930000011',
  'DOLIPRANE', 'L1', '2027/06/30', 'FA37140', '10.0.0.5:4000', '2025-01-02 03:04:07');
INSERT INTO lot_invoices VALUES(1, 'FA37140');
INSERT INTO article_cip13 VALUES('3000001', '3400930000011', '2025-01-02 03:04:05',
  '2025-01-03 03:04:05', 4);
)SQL";
  {
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &old), SQLITE_OK);
    Exec(old, kSchema1);
    sqlite3_close(old);
  }
  const std::vector<std::string> before{
      One(db, "SELECT * FROM article_scans"), One(db, "SELECT * FROM barcode_changes"),
      One(db, "SELECT * FROM lots"),          One(db, "SELECT * FROM lot_invoices"),
      One(db, "SELECT * FROM articles"),      One(db, "SELECT * FROM article_cip13")};
  for (int open = 0; open < 2; ++open) {  // the second opening finds schema 3 and changes nothing
    TBoSqliteStore store;
    ASSERT_TRUE(store.Open(db.string())) << store.Error();
    EXPECT_EQ(One(db, "SELECT value FROM meta WHERE key = 'schema_version'"), "3");
    EXPECT_EQ(One(db, "SELECT value FROM meta WHERE key = 'seeded'"), "1");
    // Station and depot empty for the rows of before.
    EXPECT_EQ(One(db, "SELECT * FROM article_scans WHERE id = 1"), before[0] + "||");
    EXPECT_EQ(One(db, "SELECT * FROM barcode_changes WHERE id = 1"), before[1] + "||");
    EXPECT_EQ(One(db, "SELECT * FROM lots WHERE id = 1"), before[2] + "||");
    EXPECT_EQ(One(db,
                  "SELECT code, cip13, first_seen, last_seen, times FROM article_cip13 "
                  "WHERE depot = ''"),
              before[5]);
    EXPECT_EQ(Rows(db, "SELECT * FROM lot_invoices"), std::vector<std::string>{before[3]});
    EXPECT_EQ(One(db, "SELECT * FROM articles"), before[4]);
    TBoHandlers handlers(store);
    const std::string id = Fact(CMD_ARTICLESCAN, kStationA, 1);
    const TBoReply r = handlers.Handle(TBoRole::Articles, id, "3000001", "127.0.0.1:5");
    ASSERT_NE(r.Payload, nullptr) << r.Note;
    EXPECT_EQ(*r.Payload, "OK");
    EXPECT_EQ(One(db, "SELECT COUNT(*) FROM article_scans"), "2");
  }
  // A newer schema is not opened.
  {
    sqlite3* newer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &newer), SQLITE_OK);
    Exec(newer, "UPDATE meta SET value = '" + std::to_string(CONST_BO_SCHEMA_VERSION + 1) +
                    "' WHERE key = 'schema_version'");
    sqlite3_close(newer);
    TBoSqliteStore store;
    EXPECT_FALSE(store.Open(db.string()));
    EXPECT_NE(store.Error().find("newer than this back office"), std::string::npos)
        << store.Error();
  }
}

// A teaching undone by a failure inside the fact's transaction leaves the caches as the rows:
// the barcode's owner is not changed by the fact rolled back.
TEST_P(BoStoreEngines, AnAbandonedFactLeavesNoBarcodeBehind) {
  std::unique_ptr<TBoStore> owned = data->Open();
  TBoStore& store = *owned;
  ASSERT_TRUE(store.InsertArticle({"3000001", "DOLIPRANE", "111111"}));
  ASSERT_TRUE(store.InsertArticle({"3000002", "SPASFON", ""}));
  TBoFact f;
  f.Station = kStationA;
  f.Number = 1;
  f.TimeMs = kTime;
  f.Word = CMD_ADDBARCODE;
  f.Payload = "3000002;111111";
  ASSERT_EQ(store.BeginFact(f), TBoStore::TFactSeen::New);
  ASSERT_EQ(store.AddBarcode("3000002", "111111", "p"), TBoStore::TAddBarcode::Added);
  store.AbandonFact();
  EXPECT_EQ(data->Rows("SELECT barcodes FROM articles ORDER BY position"),
            (std::vector<std::string>{"111111", ""}));
  // Taught for real now: it moves from 3000001, which the cache must still name as its owner.
  TBoStore::TAddBarcodeResult r;
  ASSERT_EQ(store.AddBarcode("3000002", "111111", "p", &r), TBoStore::TAddBarcode::Added);
  EXPECT_EQ(r.MovedFrom, "3000001");
  EXPECT_EQ(data->One("SELECT COUNT(*) FROM facts"), "0");
}

// Teaching on either engine: an article keeps CONST_BO_MAX_BARCODES_PER_ARTICLE barcodes, the
// next one drops its oldest; the last teaching of a barcode moves it; the update list names
// each article changed once, in the order of their last change.
TEST_P(BoStoreEngines, TeachingKeepsSixteenBarcodesAndMovesABarcodeTaughtElsewhere) {
  std::unique_ptr<TBoStore> owned = data->Open("LYON");
  TBoStore& store = *owned;
  ASSERT_TRUE(store.InsertArticle({"3000001", "DOLIPRANE", ""}));
  ASSERT_TRUE(store.InsertArticle({"3000002", "SPASFON", "SHARED01"}));
  std::vector<std::string> taught;
  for (size_t i = 1; i <= CONST_BO_MAX_BARCODES_PER_ARTICLE; ++i) {
    taught.push_back("CODE" + std::to_string(100 + i));
    TBoStore::TAddBarcodeResult r;
    ASSERT_EQ(store.AddBarcode("3000001", taught.back(), "p", &r), TBoStore::TAddBarcode::Added);
    EXPECT_EQ(r.Dropped, "") << i;  // up to the limit, nothing goes
  }
  TBoStore::TAddBarcodeResult r;
  ASSERT_EQ(store.AddBarcode("3000001", "SHARED01", "p", &r), TBoStore::TAddBarcode::Added);
  EXPECT_EQ(r.Dropped, "CODE101");
  EXPECT_EQ(r.MovedFrom, "3000002");
  EXPECT_EQ(store.AddBarcode("3000001", "SHARED01", "p"), TBoStore::TAddBarcode::AlreadyKnown);
  EXPECT_EQ(store.AddBarcode("9999999", "SHARED02", "p"), TBoStore::TAddBarcode::UnknownArticle);
  std::string expected;
  for (size_t i = 1; i < taught.size(); ++i) expected += taught[i] + " ";
  expected += "SHARED01";
  EXPECT_EQ(data->Rows("SELECT barcodes FROM articles ORDER BY position"),
            (std::vector<std::string>{expected, ""}));
  EXPECT_EQ(store.BarcodeUpdatesText(), "3000002;;3000001;" + expected);
  EXPECT_EQ(data->Rows("SELECT code, barcode FROM barcode_changes WHERE barcode LIKE '-%' "
                       "ORDER BY id"),
            (std::vector<std::string>{"3000002|-SHARED01", "3000001|-CODE101"}));
  EXPECT_EQ(data->One("SELECT COUNT(*) FROM barcode_changes WHERE depot <> 'LYON'"), "0");
  EXPECT_NE(store.ArticleListText()->find("3000001;DOLIPRANE;" + expected), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, BoStoreEngines, kBoEngines, BoEngineName);

}  // namespace

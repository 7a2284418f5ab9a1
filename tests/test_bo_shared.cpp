// Several back offices, one database: the choice of the engine from the command line, two
// stores (two depots) racing the same facts, processes starting together on an empty
// PostgreSQL database, the article list following the teachings of another process, and
// PostgreSQL stopped and started under the servers: nothing confirmed that is not stored,
// everything stored once it is back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bo_desk.h"
#include "bo_server_thread.h"
#include "bo_test_db.h"
#include "handlers.h"
#include "lcommunicator_commands.h"
#include "seed.h"
#include "server.h"
#include "store.h"
#include "store_pg.h"
#include "temp_dir.h"

namespace {

using tavelo::testpg::TPgCluster;

constexpr const char* kStationA = "0123456789abcdef";
constexpr int64_t kTime = 1772600767890;

std::string Fact(const std::string& Word, const char* Station, int64_t Number) {
  return Word + "/" + Station + "/" + std::to_string(Number) + "/" + std::to_string(kTime);
}

// Waits for Done, checking every 20 ms, at most TimeoutMs.
bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// --- The command line's choice ---

TEST(BoDatabaseChoice, ReadsEngineAndRefusesAPasswordOnTheCommandLine) {
  struct TCase {
    std::string Value;
    bool Ok;
    TBoEngine Engine = TBoEngine::Sqlite;
  };
  const std::vector<TCase> cases{
      {"", true, TBoEngine::Sqlite},
      {"postgresql://db.example/tavelo", true, TBoEngine::Postgresql},
      {"postgres://tavelo@db.example:5433/tavelo?sslmode=verify-full", true, TBoEngine::Postgresql},
      {"postgresql://%2Frun%2Fpostgresql/tavelo", true, TBoEngine::Postgresql},
      {"service=tavelo", true, TBoEngine::Postgresql},
      {"host=/run/postgresql dbname=tavelo", true, TBoEngine::Postgresql},
      {"dbname='the password=x'", true, TBoEngine::Postgresql},  // inside a quoted value
      {"postgresql://tavelo:secret@db.example/tavelo", false},
      {"postgresql://tavelo:@db.example/tavelo", false},
      {"postgresql://db.example/tavelo?sslmode=require&password=secret", false},
      {"postgresql://db.example/tavelo?password=secret", false},
      {"host=db.example password=secret", false},
      {"host=db.example password = 'a b'", false},
      {"password=secret", false},
      {"tavelo_backoffice.sqlite", false},
      {"db.example", false},
  };
  for (const TCase& c : cases) {
    TBoDatabaseChoice choice;
    std::string error;
    EXPECT_EQ(BoParseDatabase(c.Value, choice, error), c.Ok) << c.Value << ": " << error;
    if (!c.Ok) {
      EXPECT_FALSE(error.empty()) << c.Value;
      continue;
    }
    EXPECT_EQ(choice.Engine, c.Engine) << c.Value;
    EXPECT_EQ(choice.Target, c.Value) << c.Value;
  }
  std::string error;
  TBoDatabaseChoice choice;
  ASSERT_FALSE(BoParseDatabase("postgresql://u:pw@h/db", choice, error));
  EXPECT_NE(error.find(".pgpass"), std::string::npos) << error;
  EXPECT_NE(error.find("PGPASSFILE"), std::string::npos) << error;
}

TEST(BoDatabaseChoice, ADepotIsOneToSixtyFourPrintableCharactersWithoutSemicolon) {
  const std::map<std::string, bool> cases{
      {"", false},
      {"L", true},
      {"LYON-3", true},
      {"depot lyon", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"a;b", false},
      {"a\tb", false},
      {"a\nb", false},
      {"d\xc3\xa9p\xc3\xb4t", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(BoValidDepot(name), ok) << name;
}

// --- Two stores on one database ---

class BoShared : public ::testing::TestWithParam<TBoEngine> {
 protected:
  void SetUp() override {
    std::unique_ptr<TBoStore> seed = data->Open();
    ASSERT_TRUE(seed->Begin());
    ASSERT_TRUE(seed->InsertArticle({"3000001", "DOLIPRANE", "111111"}));
    ASSERT_TRUE(seed->InsertArticle({"3000002", "SPASFON", ""}));
    ASSERT_TRUE(seed->Commit());
  }
  std::unique_ptr<TBoTestDb> data = TBoTestDb::Make(GetParam());
};

// Two back offices (two depots) receive the same facts, in opposite orders, from two threads;
// each confirms a fact only once its batch is committed and tries again what was not. Every
// fact ends stored once, with its effect once, under the depot of the one that stored it.
TEST_P(BoShared, TwoDepotsRacingTheSameFactsStoreEachOnce) {
  constexpr int kFacts = 240;
  struct TSent {
    TBoRole Role;
    std::string Id, Payload;
  };
  std::vector<TSent> sent;
  for (int i = 1; i <= kFacts; ++i) {
    if (i % 3 == 0)
      sent.push_back({TBoRole::Gestion, Fact(CMD_ADDLOTETPEREMPTION, kStationA, i),
                      "3400930000011;DOLIPRANE;L" + std::to_string(i) + ";2027/06/30;FA37140"});
    else if (i % 3 == 1)
      sent.push_back({TBoRole::Articles, Fact(CMD_ARTICLESCAN, kStationA, i), "3000001"});
    else
      sent.push_back(
          {TBoRole::Articles, Fact(CMD_ADDCIP13, kStationA, i), "3000001;3400930000011"});
  }
  std::atomic<int> ready{0};
  std::map<std::string, std::set<std::string>> confirmed;  // by depot
  auto run = [&](const std::string& Depot, bool Reverse) {
    std::unique_ptr<TBoStore> store = data->Open(Depot);
    TBoHandlers handlers(*store);
    std::vector<size_t> order;
    for (size_t i = 0; i < sent.size(); ++i) order.push_back(Reverse ? sent.size() - 1 - i : i);
    std::set<std::string>& mine = confirmed[Depot];
    ++ready;
    while (ready < 2) std::this_thread::yield();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (mine.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
      // Batches of 16, as a turn of the servers' loop.
      for (size_t from = 0; from < order.size(); from += 16) {
        std::vector<std::string> held;
        handlers.BeginBatch();
        for (size_t k = from; k < std::min(order.size(), from + 16); ++k) {
          const TSent& s = sent[order[k]];
          if (mine.count(s.Id)) continue;
          const TBoReply r = handlers.Handle(s.Role, s.Id, s.Payload, "127.0.0.1:9");
          if (r.Payload) {
            EXPECT_EQ(*r.Payload, "OK") << s.Id << ": " << r.Note;
            held.push_back(s.Id);
          }
        }
        if (handlers.EndBatch()) mine.insert(held.begin(), held.end());
      }
    }
  };
  std::thread lyon(run, "LYON", false);
  std::thread nantes(run, "NANTES", true);
  lyon.join();
  nantes.join();
  for (const auto& [depot, ids] : confirmed)
    EXPECT_EQ(ids.size(), sent.size()) << depot << " did not confirm every fact";
  EXPECT_EQ(data->One("SELECT COUNT(*) FROM facts"), std::to_string(kFacts));
  EXPECT_EQ(data->One("SELECT COUNT(*) FROM facts WHERE depot NOT IN ('LYON', 'NANTES')"), "0");
  EXPECT_EQ(data->One("SELECT COUNT(*) FROM article_scans"), std::to_string(kFacts / 3));
  EXPECT_EQ(data->One("SELECT COUNT(*) FROM lots"), std::to_string(kFacts / 3));
  EXPECT_EQ(data->One("SELECT COUNT(*) FROM lot_invoices"), std::to_string(kFacts / 3));
  EXPECT_EQ(data->One("SELECT SUM(times) FROM article_cip13"), std::to_string(kFacts / 3));
  // Each report row carries the depot of its fact.
  EXPECT_EQ(data->Rows("SELECT depot, COUNT(*) FROM article_scans GROUP BY depot ORDER BY depot"),
            data->Rows("SELECT depot, COUNT(*) FROM facts WHERE word = 'ARTICLESCAN' "
                       "GROUP BY depot ORDER BY depot"));
  EXPECT_EQ(data->Rows("SELECT depot, COUNT(*) FROM lots GROUP BY depot ORDER BY depot"),
            data->Rows("SELECT depot, COUNT(*) FROM facts WHERE word = 'ADDLOTETPEREMPTION' "
                       "GROUP BY depot ORDER BY depot"));
}

// A teaching through one process: the other's article list shows it (within the list's
// rebuild interval), and the other's next teaching of the same barcode moves it from there.
TEST_P(BoShared, TeachingsOfAnotherProcessReachTheListAndTheBarcodeOwners) {
  std::unique_ptr<TBoStore> lyon = data->Open("LYON");
  std::unique_ptr<TBoStore> nantes = data->Open("NANTES");
  ASSERT_TRUE(lyon->ArticleListText());
  // Lyon knows the owners before Nantes teaches.
  ASSERT_EQ(lyon->AddBarcode("3000002", "222222", "p"), TBoStore::TAddBarcode::Added);
  ASSERT_EQ(nantes->AddBarcode("3000001", "NEW123456", "p"), TBoStore::TAddBarcode::Added);
  EXPECT_TRUE(WaitUntil([&] {
    const auto list = lyon->ArticleListText();
    return list && list->find("NEW123456") != std::string::npos;
  })) << *lyon->ArticleListText();
  TBoStore::TAddBarcodeResult r;
  ASSERT_EQ(lyon->AddBarcode("3000002", "NEW123456", "p", &r), TBoStore::TAddBarcode::Added);
  EXPECT_EQ(r.MovedFrom, "3000001");
  EXPECT_EQ(data->Rows("SELECT barcodes FROM articles ORDER BY position"),
            (std::vector<std::string>{"111111", "222222 NEW123456"}));
  EXPECT_EQ(data->Rows("SELECT depot, code, barcode FROM barcode_changes ORDER BY id"),
            (std::vector<std::string>{"LYON|3000002|222222", "NANTES|3000001|NEW123456",
                                      "LYON|3000002|NEW123456", "LYON|3000001|-NEW123456"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, BoShared, kBoEngines, BoEngineName);

// --- PostgreSQL only ---

// Four back offices started together on an empty database: one creates the schema, one seeds,
// the others find it done; nothing doubled, nobody fails.
TEST(BoPgShared, ProcessesStartingTogetherMigrateAndSeedOnce) {
  TBoPgTestDb data;
  constexpr int kProcesses = 4;
  std::vector<std::string> errors(kProcesses), warnings(kProcesses);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcesses; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < kProcesses) std::this_thread::yield();
      std::unique_ptr<TBoStore> store = BoNewStore(TBoEngine::Postgresql);
      store->SetDepot("D" + std::to_string(i));
      if (!store->Open(data.Target()) || !store->Reachable()) {
        errors[i] = "open: " + store->Error();
        return;
      }
      std::vector<std::string> w;
      if (!BoSeedFromSamples(*store, TAVELO_SOURCE_DIR "/backoffice/samples", w, errors[i])) return;
      for (const std::string& s : w) warnings[i] += s + "\n";
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(warnings[i], "") << i;
  }
  EXPECT_EQ(data.One("SELECT value FROM meta WHERE key = 'schema_version'"), "3");
  EXPECT_EQ(data.One("SELECT value FROM meta WHERE key = 'seeded'"), "1");
  EXPECT_EQ(data.One("SELECT COUNT(*) FROM articles"), "300");
  EXPECT_EQ(data.One("SELECT COUNT(*), MAX(position) FROM articles"), "300|300");
  EXPECT_EQ(data.One("SELECT COUNT(*) FROM invoices"), "41");
}

// A newer schema is refused, as on SQLite.
TEST(BoPgShared, ANewerSchemaIsRefused) {
  TBoPgTestDb data;
  data.Open();
  tavelo::testpg::ExecSql(data.Target(), "UPDATE meta SET value = '" +
                                             std::to_string(CONST_BO_SCHEMA_VERSION + 1) +
                                             "' WHERE key = 'schema_version'");
  std::unique_ptr<TBoStore> store = BoNewStore(TBoEngine::Postgresql);
  EXPECT_FALSE(store->Open(data.Target()));
  EXPECT_NE(store->Error().find("newer than this back office"), std::string::npos)
      << store->Error();
}

// The servers' role may lack CREATE: once the owner made the schema, a start only reads it,
// and the reports are stored with the grants the guide lists.
TEST(BoPgShared, ARoleWithoutCreateRunsOnASchemaTheOwnerMade) {
  TBoPgTestDb data;
  data.Open();  // the owner creates the schema
  const std::string database = data.One("SELECT current_database()");
  for (const std::string& sql :
       {"CREATE ROLE servers_" + database + " LOGIN",
        "GRANT CONNECT ON DATABASE " + database + " TO servers_" + database,
        std::string("REVOKE CREATE ON SCHEMA public FROM PUBLIC"),
        "GRANT USAGE ON SCHEMA public TO servers_" + database,
        "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO servers_" + database,
        "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO servers_" + database})
    tavelo::testpg::ExecSql(data.Target(), sql);
  std::unique_ptr<TBoStore> store = BoNewStore(TBoEngine::Postgresql);
  store->SetDepot("LYON");
  ASSERT_TRUE(store->Open(data.Target() + " user=servers_" + database)) << store->Error();
  ASSERT_TRUE(store->Reachable());
  ASSERT_TRUE(store->InsertArticle({"3000001", "DOLIPRANE", ""}));
  TBoHandlers handlers(*store);
  for (const auto& [role, word, payload] :
       std::vector<std::tuple<TBoRole, std::string, std::string>>{
           {TBoRole::Articles, CMD_ARTICLESCAN, "3000001"},
           {TBoRole::Articles, CMD_ADDCIP13, "3000001;3400930000011"},
           {TBoRole::Articles, CMD_ADDBARCODE, "3000001;ABC123456"},
           {TBoRole::Gestion, CMD_ADDLOTETPEREMPTION,
            "3400930000011;DOLIPRANE;L1;2027/06/30;FA37140"}}) {
    static int64_t number = 0;
    const TBoReply r = handlers.Handle(role, Fact(word, kStationA, ++number), payload, "p:1");
    ASSERT_NE(r.Payload, nullptr) << r.Note;
    EXPECT_EQ(*r.Payload, "OK") << r.Note;
  }
  EXPECT_EQ(data.One("SELECT COUNT(*) FROM facts WHERE depot = 'LYON'"), "4");
  // A schema to create is refused to that role, with PostgreSQL's reason.
  TBoPgTestDb empty;
  const std::string other = empty.One("SELECT current_database()");
  tavelo::testpg::ExecSql(empty.Target(), "REVOKE CREATE ON SCHEMA public FROM PUBLIC");
  tavelo::testpg::ExecSql(empty.Target(),
                          "GRANT CONNECT ON DATABASE " + other + " TO servers_" + database);
  std::unique_ptr<TBoStore> refused = BoNewStore(TBoEngine::Postgresql);
  EXPECT_FALSE(refused->Open(empty.Target() + " user=servers_" + database));
  EXPECT_NE(refused->Error().find("permission denied"), std::string::npos) << refused->Error();
}

// The servers over a PostgreSQL of their own that the test stops and starts.
class BoPgOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    store->SetDepot("LYON");
    store->SetStateListener([this](const TBoEngineState& s) {
      std::lock_guard<std::mutex> lock(statesMutex);
      states.push_back(s);
    });
    ASSERT_TRUE(store->Open(data.Target())) << store->Error();
    ASSERT_TRUE(store->InsertArticle({"3000001", "DOLIPRANE", "111111"}));
    ASSERT_NO_FATAL_FAILURE(servers.Bind(handlers, out));
  }
  void Serve() { servers.Serve(); }
  void TearDown() override { servers.Stop(); }
  uint16_t Port(TBoRole Role) const { return servers.Port(Role); }
  std::vector<TBoEngineState> States() {
    std::lock_guard<std::mutex> lock(statesMutex);
    return states;
  }
  // Sends every fact not confirmed yet, then reads the replies for a while: as a station
  // re-sending its outbox.
  void SendUnconfirmed(TDesk& Desk, const std::vector<std::string>& Ids,
                       std::set<std::string>& Confirmed, int ReadMs) {
    for (const std::string& id : Ids)
      if (!Confirmed.count(id)) Desk.Send(Port(TBoRole::Articles), id, "3000001");
    while (auto dg = Desk.Next(ReadMs)) {
      const TDatagram d = ParseDatagram(*dg);
      EXPECT_EQ(d.Payload, "OK") << *dg;
      Confirmed.insert(std::string(d.Id));
    }
  }

  TPgCluster cluster;
  TBoPgTestDb data{cluster};
  std::unique_ptr<TBoStore> store = BoNewStore(TBoEngine::Postgresql);
  TBoHandlers handlers{*store};
  TLockedLog log;
  std::ostream out{&log};
  TBoServerThread servers;
  std::mutex statesMutex;
  std::vector<TBoEngineState> states;
};

// PostgreSQL stopped while facts arrive: none is confirmed while it is away (their copies are
// neither), reads get no reply; once it is back, what waited is stored, the station's copies
// are confirmed, and every fact is stored once.
TEST_F(BoPgOutage, NothingIsConfirmedWhileAwayAndEverythingIsStoredOnceBack) {
  Serve();
  TDesk desk;
  std::vector<std::string> ids;
  for (int i = 1; i <= 30; ++i) ids.push_back(Fact(CMD_ARTICLESCAN, kStationA, i));
  const std::vector<std::string> before(ids.begin(), ids.begin() + 10);
  std::set<std::string> confirmed;
  while (confirmed.size() < before.size()) {
    const size_t had = confirmed.size();
    SendUnconfirmed(desk, before, confirmed, 300);
    ASSERT_GT(confirmed.size(), had) << "nothing confirmed before the stop";
  }
  cluster.Stop();
  // The servers notice at the first statement.
  SendUnconfirmed(desk, ids, confirmed, 500);
  EXPECT_EQ(confirmed.size(), before.size()) << "a fact confirmed while PostgreSQL was away";
  desk.Send(Port(TBoRole::Gestion), CMD_LISTEFACTURESPOURCONTROLESTOCK, "");
  EXPECT_FALSE(desk.Next(500)) << "a read answered while PostgreSQL was away";
  ASSERT_TRUE(WaitUntil([&] { return !States().empty(); }));
  EXPECT_FALSE(States().front().Up);
  EXPECT_NE(log.Text().find("database unreachable"), std::string::npos) << log.Text();

  cluster.Start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (confirmed.size() < ids.size() && std::chrono::steady_clock::now() < deadline)
    SendUnconfirmed(desk, ids, confirmed, 300);
  EXPECT_EQ(confirmed.size(), ids.size());
  EXPECT_EQ(data.One("SELECT COUNT(*), COUNT(DISTINCT number) FROM facts"), "30|30");
  EXPECT_EQ(data.One("SELECT COUNT(*) FROM article_scans"), "30");
  EXPECT_EQ(data.One("SELECT COUNT(*) FROM article_scans WHERE depot = 'LYON'"), "30");
  const std::vector<TBoEngineState> s = States();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(s[1].Up);
  EXPECT_GT(s[1].DownForMs, 0);
  EXPECT_EQ(s[1].SinceMs, s[0].SinceMs);
  // Reads again.
  desk.Send(Port(TBoRole::Gestion), CMD_LISTEFACTURESPOURCONTROLESTOCK, "");
  EXPECT_TRUE(desk.Next());
}

// Stopped in the middle of a turn's batch: the facts handled before the stop were "committed"
// into a transaction that is gone; none of them may be confirmed, none is stored, and they are
// stored (once) when sent again after the restart.
TEST_F(BoPgOutage, AStopInTheMiddleOfABatchLosesItsConfirmations) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 8; ++i) ids.push_back(Fact(CMD_ARTICLESCAN, kStationA, i));
  handlers.BeginBatch();
  for (size_t i = 0; i < 4; ++i) {
    const TBoReply r = handlers.Handle(TBoRole::Articles, ids[i], "3000001", "127.0.0.1:9");
    ASSERT_NE(r.Payload, nullptr) << r.Note;
  }
  cluster.Stop();
  for (size_t i = 4; i < ids.size(); ++i) {
    const TBoReply r = handlers.Handle(TBoRole::Articles, ids[i], "3000001", "127.0.0.1:9");
    EXPECT_EQ(r.Payload, nullptr) << r.Note;
    EXPECT_TRUE(r.Retry) << r.Note;
  }
  EXPECT_FALSE(handlers.EndBatch()) << "the batch's confirmations would leave";
  EXPECT_FALSE(store->Reachable());
  cluster.Start();
  EXPECT_EQ(data.One("SELECT COUNT(*) FROM facts"), "0");
  ASSERT_TRUE(WaitUntil([&] { return handlers.Maintain() < 0; }, 60000));
  EXPECT_TRUE(store->Reachable());
  handlers.BeginBatch();
  for (const std::string& id : ids) {
    const TBoReply r = handlers.Handle(TBoRole::Articles, id, "3000001", "127.0.0.1:9");
    ASSERT_NE(r.Payload, nullptr) << r.Note;
    EXPECT_EQ(*r.Payload, "OK");
  }
  EXPECT_TRUE(handlers.EndBatch()) << store->Error();
  EXPECT_EQ(data.One("SELECT COUNT(*), COUNT(DISTINCT number) FROM facts"), "8|8");
  EXPECT_EQ(data.One("SELECT COUNT(*) FROM article_scans"), "8");
}

// A turn whose commit fails (here a check PostgreSQL makes at commit, refusing it as a
// serialization failure): none of its confirmations leaves, and its writes, plain reports
// included (no station sends those again), are tried again until stored, each once.
TEST_F(BoPgOutage, ATurnWhoseCommitFailsIsTriedAgainWholeAndStoredOnce) {
  for (const char* sql : {
           "CREATE TABLE refuse_commit(refuse BOOLEAN NOT NULL)",
           "INSERT INTO refuse_commit VALUES(TRUE)",
           "CREATE FUNCTION refuse_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
           "IF (SELECT refuse FROM refuse_commit) THEN RAISE EXCEPTION 'refused by the test' "
           "USING ERRCODE = '40001'; END IF; RETURN NULL; END $$",
           "CREATE CONSTRAINT TRIGGER refuse_commit AFTER INSERT ON article_scans DEFERRABLE "
           "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_commit()",
       })
    tavelo::testpg::ExecSql(data.Target(), sql);
  Serve();
  TDesk desk;
  for (int i = 0; i < 3; ++i) desk.Send(Port(TBoRole::Articles), CMD_ARTICLESCAN, "3000001");
  const std::string fact = Fact(CMD_ARTICLESCAN, kStationA, 1);
  desk.Send(Port(TBoRole::Articles), fact, "3000001");
  ASSERT_TRUE(WaitUntil([&] { return log.Count("could not be committed") >= 2; })) << log.Text();
  EXPECT_FALSE(desk.Next(300)) << "confirmed before stored";
  EXPECT_EQ(data.One("SELECT COUNT(*) FROM article_scans"), "0");
  tavelo::testpg::ExecSql(data.Target(), "UPDATE refuse_commit SET refuse = FALSE");
  EXPECT_EQ(desk.Next(), fact + ";OK");
  EXPECT_TRUE(WaitUntil([&] { return data.One("SELECT COUNT(*) FROM article_scans") == "4"; }))
      << data.One("SELECT COUNT(*) FROM article_scans");
  EXPECT_EQ(data.One("SELECT COUNT(*) FROM facts"), "1");
  // Stored once: nothing more comes.
  EXPECT_FALSE(desk.Next(500));
  EXPECT_EQ(data.One("SELECT COUNT(*) FROM article_scans"), "4");
}

// Unreachable at start: opened all the same, reachable (schema made) once the server is up,
// the back-off doubling between attempts.
TEST(BoPgStart, AnUnreachableServerAtStartIsTriedAgainWithBackOff) {
  TPgCluster cluster;
  TBoPgTestDb data{cluster};
  cluster.Stop();
  std::unique_ptr<TBoStore> store = BoNewStore(TBoEngine::Postgresql);
  std::vector<TBoEngineState> states;
  store->SetStateListener([&](const TBoEngineState& s) { states.push_back(s); });
  ASSERT_TRUE(store->Open(data.Target())) << store->Error();
  EXPECT_FALSE(store->Reachable());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(states[0].Up);
  EXPECT_FALSE(states[0].Reason.empty());
  EXPECT_FALSE(store->Begin());
  EXPECT_TRUE(store->Busy());
  EXPECT_FALSE(store->ArticleListText());
  // Before the first retry's time: nothing tried; then the waits double.
  const int64_t first = store->Maintain();
  EXPECT_GT(first, 0);
  EXPECT_LE(first, CONST_BO_PG_RETRY_FIRST_MS);
  ASSERT_TRUE(WaitUntil([&] { return store->Maintain() > CONST_BO_PG_RETRY_FIRST_MS; }));
  cluster.Start();
  ASSERT_TRUE(WaitUntil([&] { return store->Maintain() < 0; }, 30000));
  EXPECT_TRUE(store->Reachable());
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(states[1].Up);
  EXPECT_EQ(data.One("SELECT value FROM meta WHERE key = 'schema_version'"), "3");
  EXPECT_TRUE(store->InsertArticle({"3000001", "DOLIPRANE", ""}));
}

// A host that takes the connection but never answers (a listening socket nobody accepts on):
// each attempt to reach it again goes on across the servers' turns, none of them held up
// longer than a look at the socket, and it is abandoned at connect_timeout.
TEST(BoPgStart, AnAttemptToAHostThatDoesNotAnswerHoldsNoTurnUp) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string target = "host=127.0.0.1 port=" + std::to_string(ntohs(a.sin_port)) +
                             " dbname=tavelo user=tavelo connect_timeout=2";
  std::unique_ptr<TBoStore> store = BoNewStore(TBoEngine::Postgresql);
  ASSERT_TRUE(store->Open(target));  // at start, waited for: nothing is served yet
  ASSERT_FALSE(store->Reachable());
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int64_t longestMs = 0;
  // Long enough for the first attempt (after 0.5 s) to be abandoned and the next to begin.
  while (Clock::now() - start < std::chrono::milliseconds(4000)) {
    const auto before = Clock::now();
    const int64_t next = store->Maintain();
    longestMs = std::max<int64_t>(
        longestMs,
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<int64_t>(next, 1, 50)));
  }
  EXPECT_LT(longestMs, 500) << "a turn held up by a connection attempt";
  EXPECT_FALSE(store->Begin());
  // Abandoned by the store's own deadline (libpq's says "timeout expired" alone).
  EXPECT_NE(store->Error().find("timeout expired after 2 s"), std::string::npos) << store->Error();
  close(fd);
}

// Three back-office programs started at the same instant on one empty database, as three
// depots' services after a power cut: one schema, one seeding, all three listening.
TEST(BoPgShared, ThreeProgramsStartedTogetherShareOneSchemaAndOneSeeding) {
  TBoPgTestDb data;
  TTempDir temp("bo_programs");
  const std::filesystem::path dir = temp.Path();
  const char* kDepots[] = {"LYON", "NANTES", "LILLE"};
  std::vector<pid_t> pids;
  for (const char* depot : kDepots) {
    const std::string out = (dir / (std::string(depot) + ".out")).string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (out + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{TAVELO_BACKOFFICE_EXE,
                                  "--data",
                                  (dir / depot).string(),
                                  "--database",
                                  data.Target(),
                                  "--depot",
                                  depot,
                                  "--samples",
                                  TAVELO_SOURCE_DIR "/backoffice/samples"};
    for (const char* port : {"--articles-port", "--gestion-port", "--compta-port"}) {
      args.push_back(port);
      args.push_back("0");
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    pids.push_back(pid);
  }
  auto text = [&](const std::string& File) {
    std::ifstream in(dir / File);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* depot : kDepots)
    EXPECT_TRUE(WaitUntil(
        [&] { return text(std::string(depot) + ".out").find("LISTENING") != std::string::npos; },
        30000))
        << depot << ": " << text(std::string(depot) + ".out.err");
  for (pid_t pid : pids) kill(pid, SIGTERM);
  for (pid_t pid : pids) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int seeded = 0;
  for (const char* depot : kDepots) {
    const std::string err = text(std::string(depot) + ".out.err");
    EXPECT_EQ(err.find("warning"), std::string::npos) << depot << ": " << err;
    EXPECT_EQ(err.find("failed"), std::string::npos) << depot << ": " << err;
    EXPECT_NE(err.find("300 articles"), std::string::npos) << depot << ": " << err;
    seeded += err.find("seeded ") != std::string::npos;
  }
  EXPECT_EQ(seeded, 1);
  EXPECT_EQ(data.One("SELECT value FROM meta WHERE key = 'schema_version'"), "3");
  EXPECT_EQ(data.One("SELECT COUNT(*), MAX(position) FROM articles"), "300|300");
}

}  // namespace

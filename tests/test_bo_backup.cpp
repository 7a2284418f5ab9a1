// Keeping the back office's database: a backup taken while the store writes, restore and what
// it refuses, the sub-commands' command line; and the store preparing a statement again after
// a failed preparation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup.h"
#include "backup_command.h"
#include "listening.h"
#include "store_sqlite.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The first column of the first row of Sql in the database Db, as text ("" when none).
std::string Value(const fs::path& Db, const std::string& Sql) {
  // Every failure ends with out still empty: a missing file, bad SQL, no row or a NULL first
  // column. Callers see "" for all of them. The handle is closed even when the open failed, as
  // SQLite requires.
  sqlite3* db = nullptr;
  std::string out;
  // A read-only open never creates a file, so probing a path that should not exist leaves it
  // absent.
  if (sqlite3_open_v2(Db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, Sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// Runs Text on a read-write connection, which creates the database when the file is missing; that
// is how other.sqlite is made from nothing below.
void Sql(const fs::path& Db, const std::string& Text) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Db.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, Text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A data directory with a database of three lots.
void MakeDataDir(const fs::path& Dir, const std::string& FirstLot = "L1") {
  // The directory must exist before the store opens its file inside it. FirstLot lets a test tell
  // afterwards which directory a restored database came from.
  fs::create_directories(Dir);
  TBoSqliteStore store;
  ASSERT_TRUE(store.Open((Dir / CONST_BO_DATABASE_FILENAME).string())) << store.Error();
  for (const std::string& lot : {FirstLot, std::string("L2"), std::string("L3")})
    ASSERT_TRUE(store.RecordLot("3400930000011", "DOLIPRANE", lot, "2027/06/30", {"FA1"}, "p"))
        << store.Error();
}

TEST(BoBackup, ACopyTakenWhileTheStoreWritesHoldsEveryLotWrittenBefore) {
  TTempDir dir;
  MakeDataDir(dir.Path());
  const fs::path db = dir.Path() / CONST_BO_DATABASE_FILENAME;
  TBoSqliteStore writer;
  ASSERT_TRUE(writer.Open(db.string())) << writer.Error();
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  // The writer names each lot after the count of successes so far and counts only a RecordLot that
  // returned true. A failed write is therefore retried under the same name, and the names W0 to
  // W(written - 1) have no gaps.
  std::thread writing([&] {
    while (!stop) {
      if (writer.RecordLot("3400930000028", "SPASFON", "W" + std::to_string(written.load()),
                           "2027/01/31", {"FA2"}, "p"))
        ++written;
    }
  });
  while (written < 50) std::this_thread::yield();
  for (int round = 0; round < 3; ++round) {
    // Read before the backup starts, so every lot counted here is already committed. With before =
    // 57, W56 must be in the copy along with at least 57 W lots; lots written during the copy may
    // or may not be there.
    const int before = written;
    const fs::path copy = dir.Path() / ("copy" + std::to_string(round) + ".sqlite");
    TBoDatabaseCheck check;
    std::string error;
    ASSERT_TRUE(BoBackupDatabase(db.string(), copy.string(), check, error)) << error;
    EXPECT_EQ(Value(copy, "PRAGMA integrity_check"), "ok");
    // A copy in WAL mode could depend on a -wal file beside it; delete mode means the one file is
    // the whole database.
    EXPECT_EQ(Value(copy, "PRAGMA journal_mode"), "delete") << "one self-contained file";
    EXPECT_EQ(check.SchemaVersion, CONST_BO_SCHEMA_VERSION);
    // Every lot written before the copy began is in it, W0 to W(before - 1).
    EXPECT_EQ(
        Value(copy, "SELECT COUNT(*) FROM lots WHERE lot = 'W" + std::to_string(before - 1) + "'"),
        "1");
    EXPECT_GE(std::stoll(Value(copy, "SELECT COUNT(*) FROM lots WHERE lot LIKE 'W%'")), before);
    // The check's own count must match the copy: the three seeded lots plus every W lot it holds.
    EXPECT_EQ(check.LotRecords, std::stoll(Value(copy, "SELECT COUNT(*) FROM lots")));
    // Once the backup has succeeded, no file named after the target with ".part" may remain.
    EXPECT_FALSE(fs::exists(copy.string() + ".part"));
  }
  // The writer thread must be stopped and joined before the std::thread is destroyed, or
  // std::terminate ends the run. The writer store outlives the thread because locals are destroyed
  // in reverse order.
  stop = true;
  writing.join();
}

TEST(BoBackup, AFailedBackupLeavesTheTargetAsItWas) {
  TTempDir dir;
  // The temporary stream closes at the end of the statement, so "previous" is on disk before the
  // backup is tried.
  std::ofstream(dir.Path() / "old.sqlite") << "previous";
  TBoDatabaseCheck check;
  std::string error;
  EXPECT_FALSE(BoBackupDatabase((dir.Path() / "none.sqlite").string(),
                                (dir.Path() / "old.sqlite").string(), check, error));
  EXPECT_NE(error.find("no database at "), std::string::npos) << error;
  std::ifstream in(dir.Path() / "old.sqlite");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "previous");
  EXPECT_FALSE(fs::exists(dir.Path() / "old.sqlite.part"));
}

TEST(BoRestore, PutsTheCopyInPlaceAndKeepsTheDatabaseItReplaces) {
  TTempDir dir;
  MakeDataDir(dir.Path() / "first", "FROM_FIRST");
  MakeDataDir(dir.Path() / "second", "FROM_SECOND");
  const fs::path copy = dir.Path() / "first.sqlite";
  TBoDatabaseCheck check;
  std::string error;
  ASSERT_TRUE(BoBackupDatabase((dir.Path() / "first" / CONST_BO_DATABASE_FILENAME).string(),
                               copy.string(), check, error))
      << error;
  const fs::path second = dir.Path() / "second" / CONST_BO_DATABASE_FILENAME;
  // A stale -shm file sits beside the database about to be replaced; the test expects restore to
  // remove it along with that database.
  std::ofstream(second.string() + "-shm") << "a journal of the replaced database";
  // Mode 0600 is set on the database being replaced; the restored file must end with the same
  // mode.
  fs::permissions(second, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(BoRestoreDatabase(copy.string(), (dir.Path() / "second").string(), check, error))
      << error;
  EXPECT_EQ(Value(second, "SELECT COUNT(*) FROM lots WHERE lot = 'FROM_FIRST'"), "1");
  EXPECT_EQ(Value(second, "SELECT COUNT(*) FROM lots WHERE lot = 'FROM_SECOND'"), "0");
  // The replaced database survives beside it under CONST_BO_BEFORE_RESTORE_SUFFIX, still holding
  // FROM_SECOND.
  EXPECT_EQ(Value(second.string() + CONST_BO_BEFORE_RESTORE_SUFFIX,
                  "SELECT COUNT(*) FROM lots WHERE lot = 'FROM_SECOND'"),
            "1");
  EXPECT_FALSE(fs::exists(second.string() + "-shm"));
  EXPECT_EQ(fs::status(second).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The servers open it and go on writing.
  TBoSqliteStore store;
  ASSERT_TRUE(store.Open(second.string())) << store.Error();
  EXPECT_TRUE(store.RecordLot("3400930000011", "DOLIPRANE", "AFTER", "2027/06/30", {"FA1"}, "p"));
  // Into a data directory that does not exist yet (another machine).
  ASSERT_TRUE(BoRestoreDatabase(copy.string(), (dir.Path() / "new" / "dir").string(), check, error))
      << error;
  EXPECT_EQ(
      Value(dir.Path() / "new" / "dir" / CONST_BO_DATABASE_FILENAME, "SELECT COUNT(*) FROM lots"),
      "3");
}

TEST(BoRestore, RefusesWhatIsNotASoundTaveloDatabaseOfItsSchema) {
  TTempDir dir;
  MakeDataDir(dir.Path() / "data");
  const fs::path db = dir.Path() / "data" / CONST_BO_DATABASE_FILENAME;
  const std::string before = Value(db, "SELECT group_concat(lot) FROM lots");
  const fs::path text = dir.Path() / "notes.txt", other = dir.Path() / "other.sqlite",
                 newer = dir.Path() / "newer.sqlite", noversion = dir.Path() / "noversion.sqlite";
  std::ofstream(text) << "not a database at all\n";
  Sql(other, "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  std::string error;
  TBoDatabaseCheck check;
  // newer and noversion start as sound backups and are then spoiled only in their schema_version
  // row, so each case fails for one reason.
  ASSERT_TRUE(BoBackupDatabase(db.string(), newer.string(), check, error)) << error;
  Sql(newer, "UPDATE meta SET value = '" + std::to_string(CONST_BO_SCHEMA_VERSION + 1) +
                 "' WHERE key = 'schema_version'");
  ASSERT_TRUE(BoBackupDatabase(db.string(), noversion.string(), check, error)) << error;
  Sql(noversion, "UPDATE meta SET value = '1x' WHERE key = 'schema_version'");
  const struct {
    fs::path File;
    std::string Why;
  } cases[] = {
      {dir.Path() / "none.sqlite", "no database at "},
      {text, "is not a Tavelo back office database"},
      {other, "is not a Tavelo back office database"},
      {newer, "is of schema version " + std::to_string(CONST_BO_SCHEMA_VERSION + 1) +
                  ", newer than this back office's (" + std::to_string(CONST_BO_SCHEMA_VERSION) +
                  ")"},
      {noversion, "has no readable schema version (\"1x\")"},
      {db, "is the database of "},
  };
  // Each case must fail with its own reason, while the data directory's database keeps its lots
  // and no before-restore copy appears. The last case restores the data directory's own database
  // onto itself.
  for (const auto& c : cases) {
    error.clear();
    EXPECT_FALSE(BoRestoreDatabase(c.File.string(), (dir.Path() / "data").string(), check, error))
        << c.File;
    EXPECT_NE(error.find(c.Why), std::string::npos) << error;
    EXPECT_EQ(Value(db, "SELECT group_concat(lot) FROM lots"), before) << c.File;
    EXPECT_FALSE(fs::exists(db.string() + CONST_BO_BEFORE_RESTORE_SUFFIX)) << c.File;
  }
}

TEST(BoRestore, CommandLineAnswersWithItsExitStatus) {
  TTempDir dir;
  MakeDataDir(dir.Path() / "data");
  const std::string data = (dir.Path() / "data").string();
  const std::string copy = (dir.Path() / "copy.sqlite").string();
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string InOut, InErr;
  };
  // These cases fix the statuses: 0 for success, 2 for a malformed command line, 3 for a failed
  // backup and 1 for a refused restore.
  const std::vector<TCase> cases{
      {{"backup", copy, "--data", data}, 0, "written to " + copy + " (", ""},
      {{"backup", "--data", data}, 2, "", "backup: which file?"},
      {{"backup", copy, "other", "--data", data}, 2, "", "unexpected argument: other"},
      {{"backup", copy, "--data"}, 2, "", "--data wants a value"},
      {{"backup", copy, "--data", data + "/none"}, 3, "", "no database at " + data + "/none/"},
      {{"restore", copy, "--data", data}, 0, "restored " + copy + " as ", ""},
      {{"restore", data + "/none.sqlite", "--data", data}, 1, "", "nothing restored"},
  };
  for (const TCase& c : cases) {
    std::ostringstream out, err;
    std::string args;
    // The arguments are joined only to name the case in failure messages.
    for (const std::string& a : c.Args) args += a + " ";
    EXPECT_EQ(BoRunBackupCommand(c.Args, "/nonexistent", out, err), c.Status) << args << err.str();
    // find of an empty string returns 0, so an empty InOut or InErr checks nothing.
    EXPECT_NE(out.str().find(c.InOut), std::string::npos) << args << out.str();
    EXPECT_NE(err.str().find(c.InErr), std::string::npos) << args << err.str();
  }
  EXPECT_TRUE(BoIsBackupCommand("backup"));
  EXPECT_TRUE(BoIsBackupCommand("restore"));
  EXPECT_FALSE(BoIsBackupCommand("status"));
}

// While a back office runs on the directory, restore changes nothing; a backup is taken.
TEST(BoRestore, RefusedWhileTheServersRun) {
  TTempDir dir;
  MakeDataDir(dir.Path() / "data", "IN_PLACE");
  MakeDataDir(dir.Path() / "other", "OTHER");
  const std::string data = (dir.Path() / "data").string();
  const fs::path db = dir.Path() / "data" / CONST_BO_DATABASE_FILENAME;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t server = fork();
  // The child takes the program's process name, signals the parent through the pipe, then sleeps
  // in pause() until killed. _exit skips the test framework's exit handlers in the forked copy.
  if (server == 0) {
    prctl(PR_SET_NAME, "tavelo_backoffice");  // what the real program is called
    char c = 1;
    [[maybe_unused]] const ssize_t n = write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has set its name, so the restore below cannot find the process under
  // the test binary's name.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // The servers' state as the back office writes it, naming the stand-in.
  std::ofstream(dir.Path() / "data" / CONST_BO_LISTENING_FILENAME)
      << "pid=" << server << "\nbind=127.0.0.1\narticles=41001\ngestion=41002\ncompta=41003\n"
      << "since=2026-12-17 05:00:00\n";
  // The listening file written just before names the child's pid; restore must find that process
  // running and refuse with status 1, leaving IN_PLACE where it was.
  std::ostringstream out, err;
  EXPECT_EQ(
      BoRunBackupCommand(
          {"restore", (dir.Path() / "other" / CONST_BO_DATABASE_FILENAME).string(), "--data", data},
          "/nonexistent", out, err),
      1);
  EXPECT_NE(err.str().find("are running (pid " + std::to_string(server) + ")"), std::string::npos)
      << err.str();
  EXPECT_EQ(Value(db, "SELECT COUNT(*) FROM lots WHERE lot = 'IN_PLACE'"), "1");
  // A backup of the same directory at the same moment is not refused.
  EXPECT_EQ(BoRunBackupCommand({"backup", (dir.Path() / "b.sqlite").string(), "--data", data},
                               "/nonexistent", out, err),
            0)
      << err.str();
  // waitpid reaps the killed child so its pid no longer names a live process; the same restore
  // then succeeds and brings in OTHER.
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  EXPECT_EQ(
      BoRunBackupCommand(
          {"restore", (dir.Path() / "other" / CONST_BO_DATABASE_FILENAME).string(), "--data", data},
          "/nonexistent", out, err),
      0)
      << err.str();
  EXPECT_EQ(Value(db, "SELECT COUNT(*) FROM lots WHERE lot = 'OTHER'"), "1");
}

// A statement whose preparation failed once (here for want of memory) is prepared again at its
// next use instead of failing for the life of the process.
TEST(BoStore, AStatementThatFailedToPrepareIsPreparedAgain) {
  TTempDir dir;
  TBoSqliteStore store;
  ASSERT_TRUE(store.Open((dir.Path() / CONST_BO_DATABASE_FILENAME).string())) << store.Error();
  ASSERT_TRUE(store.InsertArticle({"3000001", "DOLIPRANE", ""})) << store.Error();
  // A negative argument reads the current hard heap limit without changing it.
  const sqlite3_int64 before = sqlite3_hard_heap_limit64(-1);
  // The limit is set to the memory in use now, so SQLite's next allocation fails; that is what
  // makes the preparation of FindArticle's statement fail.
  sqlite3_hard_heap_limit64(sqlite3_memory_used());
  const bool foundStarved = store.FindArticle("3000001").has_value();
  // The old limit is restored at once, before any assertion can return early and leave later tests
  // starved of memory.
  sqlite3_hard_heap_limit64(before);
  EXPECT_FALSE(foundStarved) << "the preparation did not fail: the test shows nothing";
  // With memory back, this call must prepare the statement afresh and find the article inserted
  // above.
  const auto found = store.FindArticle("3000001");
  ASSERT_TRUE(found.has_value()) << store.Error();
  EXPECT_EQ(found->Designation, "DOLIPRANE");
}

}  // namespace

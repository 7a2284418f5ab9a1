// Backup and restore of the back office's database with SQLite's online backup.
#include "backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "store.h"

namespace {

namespace fs = std::filesystem;

// One connection, closed when it goes.
class TConnection {
 public:
  TConnection() = default;
  ~TConnection() {
    if (fDb) sqlite3_close(fDb);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  // SQLite usually hands back a handle even when the open fails, so the message comes from it and
  // the destructor closes it; a null handle means SQLite ran out of memory.
  bool Open(const std::string& Path, int Flags, std::string& Error) {
    if (sqlite3_open_v2(Path.c_str(), &fDb, Flags, nullptr) == SQLITE_OK) {
      // The servers write meanwhile: wait a moment rather than fail on their lock.
      sqlite3_busy_timeout(fDb, 5000);
      return true;
    }
    Error = "cannot open " + Path + ": " + sqlite3_errmsg(fDb);
    return false;
  }
  sqlite3* Db() const { return fDb; }
  std::string Message() const { return fDb ? sqlite3_errmsg(fDb) : "out of memory"; }
  // The first column of the first row of Sql, as text; false when there is none.
  bool Value(const char* Sql, std::string& Out) const {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(fDb, Sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      Out = t ? reinterpret_cast<const char*>(t) : "";
      found = true;
    }
    sqlite3_finalize(st);
    return found;
  }

 private:
  sqlite3* fDb = nullptr;
};

bool SyncPath(const std::string& Path, bool Directory) {
  // A directory is opened read-only so that fsync pushes a rename inside it to disk; a file is
  // opened for writing.
  const int fd = open(Path.c_str(), (Directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

std::string DirectoryOf(const std::string& Path) {
  const fs::path parent = fs::path(Path).parent_path();
  // A bare file name such as "copy.sqlite" has no parent, so the current directory "." is synced.
  return parent.empty() ? std::string(".") : parent.string();
}

// Copies the whole database of From into To in one step (one read transaction of From), then
// leaves To in the rollback journal mode: one self-contained file.
bool Copy(const TConnection& From, const TConnection& To, std::string& Error) {
  sqlite3_backup* b = sqlite3_backup_init(To.Db(), "main", From.Db(), "main");
  if (!b) {
    Error = "cannot start the copy: " + To.Message();
    return false;
  }
  int rc;
  while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    Error = std::string("copy failed: ") + sqlite3_errstr(rc);
    return false;
  }
  if (sqlite3_exec(To.Db(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Error = "copy failed: " + To.Message();
    return false;
  }
  return true;
}

// Writes the copy of Source (open) to Target through Target.part: copied, checked, on disk,
// renamed.
bool WriteCopy(const TConnection& Source, const std::string& Target, TBoDatabaseCheck& Check,
               std::string& Error) {
  const std::string part = Target + ".part";
  std::error_code ec;
  // A ".part" file left by an interrupted run is removed, so the copy starts from an empty file.
  fs::remove(part, ec);
  bool ok = false;
  {
    TConnection copy;
    ok = copy.Open(part, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, Error) &&
         Copy(Source, copy, Error);
  }
  // Reopens the finished file read-only, so Check describes the copy as it lies on disk.
  ok = ok && BoCheckDatabaseFile(part, Check, Error);
  if (ok && !SyncPath(part, false)) {
    Error = "cannot write " + part + ": " + std::strerror(errno);
    ok = false;
  }
  // Target is touched only here, after every step succeeded, and the rename replaces it in one
  // step.
  if (ok && std::rename(part.c_str(), Target.c_str()) != 0) {
    Error = "cannot rename " + part + " to " + Target + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    fs::remove(part, ec);
    return false;
  }
  // Makes the rename itself durable. Its result does not change the outcome.
  SyncPath(DirectoryOf(Target), true);
  return true;
}

bool OpenSource(const std::string& Path, TConnection& Db, std::string& Error) {
  // Checking access first tells a missing database apart from an unreadable one.
  // BoRunBackupCommand relies on these message prefixes for its exit status.
  if (access(Path.c_str(), R_OK) != 0) {
    Error =
        (errno == ENOENT ? "no database at " : "cannot read ") + Path + ": " + std::strerror(errno);
    return false;
  }
  // Read-only, so a wrong path never gets an empty database created in it.
  return Db.Open(Path, SQLITE_OPEN_READONLY, Error);
}

}  // namespace

bool BoCheckDatabaseFile(const std::string& Path, TBoDatabaseCheck& Check, std::string& Error) {
  TConnection db;
  if (!OpenSource(Path, db, Error)) return false;
  std::string version, integrity, lots;
  // Both the meta and the lots tables must be present before anything else is read.
  if (!db.Value("SELECT value FROM meta WHERE key = 'schema_version'", version) ||
      !db.Value("SELECT COUNT(*) FROM lots", lots)) {
    Error = Path + " is not a Tavelo back office database (" + db.Message() + ")";
    return false;
  }
  int64_t schema = 0;
  const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), schema);
  // The whole text must be digits: "3" passes, while "3a", "" and "0" are refused.
  if (ec != std::errc() || end != version.data() + version.size() || schema < 1) {
    Error = Path + " has no readable schema version (\"" + version + "\")";
    return false;
  }
  if (schema > CONST_BO_SCHEMA_VERSION) {
    Error = Path + " is of schema version " + std::to_string(schema) +
            ", newer than this back office's (" + std::to_string(CONST_BO_SCHEMA_VERSION) +
            "): use the tavelo_backoffice that wrote it, or a later one";
    return false;
  }
  // integrity_check's first row is "ok" when sound, and otherwise the first problem found.
  if (!db.Value("PRAGMA integrity_check", integrity) || integrity != "ok") {
    Error = Path + " fails its integrity check: " + (integrity.empty() ? db.Message() : integrity);
    return false;
  }
  std::error_code ec2;
  Check.SchemaVersion = schema;
  Check.LotRecords = std::stoll(lots);
  // On error, file_size yields (uintmax_t)-1, which becomes -1 here.
  Check.Bytes = static_cast<int64_t>(fs::file_size(Path, ec2));
  return true;
}

bool BoBackupDatabase(const std::string& Source, const std::string& Target, TBoDatabaseCheck& Check,
                      std::string& Error) {
  TConnection source;
  if (!OpenSource(Source, source, Error)) return false;
  return WriteCopy(source, Target, Check, Error);
}

bool BoRestoreDatabase(const std::string& File, const std::string& DataDir, TBoDatabaseCheck& Check,
                       std::string& Error) {
  // The file is checked before anything in DataDir is created or changed.
  if (!BoCheckDatabaseFile(File, Check, Error)) return false;
  std::error_code ec;
  fs::create_directories(DataDir, ec);
  if (ec) {
    Error = "cannot create " + DataDir + ": " + ec.message();
    return false;
  }
  const std::string database = (fs::path(DataDir) / CONST_BO_DATABASE_FILENAME).string();
  struct stat was {};
  const bool replacing = stat(database.c_str(), &was) == 0;
  struct stat source {};
  // Device and inode catch the data directory's own database even when it is named by another
  // path.
  if (replacing && stat(File.c_str(), &source) == 0 && source.st_dev == was.st_dev &&
      source.st_ino == was.st_ino) {
    Error = File + " is the database of " + DataDir + " itself";
    return false;
  }
  // Without a database, was takes the directory's status, so the new file gets the directory's
  // owner.
  if (!replacing && stat(DataDir.c_str(), &was) != 0) {
    Error = "cannot read " + DataDir + ": " + std::strerror(errno);
    return false;
  }
  // The database replaced stays at hand, read through its journal like any backup.
  TBoDatabaseCheck kept;
  // The copy aside is taken with the backup itself, so it includes what the old database's journal
  // held.
  if (replacing &&
      !BoBackupDatabase(database, database + CONST_BO_BEFORE_RESTORE_SUFFIX, kept, Error)) {
    Error = "the database in place could not be kept aside (" + Error + "); nothing restored";
    return false;
  }
  const std::string part = database + ".restoring";
  {
    TConnection source;
    if (!OpenSource(File, source, Error)) return false;
    if (!WriteCopy(source, part, Check, Error)) return false;
  }
  // The service's own user must be able to write it.
  const mode_t mode = replacing ? (was.st_mode & 07777) : 0600;
  if (chmod(part.c_str(), mode) != 0 ||
      (geteuid() == 0 && chown(part.c_str(), was.st_uid, was.st_gid) != 0)) {
    Error =
        "cannot give " + part + " the owner and mode of " + database + ": " + std::strerror(errno);
    fs::remove(part, ec);
    return false;
  }
  // A journal of the replaced database must never be read as the new one's.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(database + suffix, ec);
  if (std::rename(part.c_str(), database.c_str()) != 0) {
    Error = "cannot rename " + part + " to " + database + ": " + std::strerror(errno);
    fs::remove(part, ec);
    return false;
  }
  // Makes the final rename durable. A failed sync is not reported.
  SyncPath(DataDir, true);
  return true;
}

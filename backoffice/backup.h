// Copies of the back office's database that can be kept, moved and put back.
// - Backup: SQLite's online backup of the database into one file, in one read transaction: a
//   consistent copy of the moment it began, taken while the servers write (a WAL reader never
//   makes them wait). The copy is written aside ("FILE.part"), set to a single-file journal
//   mode, checked (PRAGMA integrity_check, a Tavelo schema), put on disk and only then renamed
//   to FILE.
// - Restore: puts such a copy in place of a data directory's database, the servers being
//   stopped. It refuses a file that is not a Tavelo database, fails its integrity check, or is
//   of a newer schema than this program's (CONST_BO_SCHEMA_VERSION); an older one is brought
//   up to date by the servers' next start. The database it replaces is kept beside it
//   (CONST_BO_BEFORE_RESTORE_SUFFIX); the new file gets the replaced one's owner and mode (the
//   directory's owner and 0600 when there was none), so that the service can write it.
#pragma once
#include <cstdint>
#include <string>

// Name of the copy of the replaced database, after the database file's own name.
inline constexpr const char* CONST_BO_BEFORE_RESTORE_SUFFIX = ".before-restore";

struct TBoDatabaseCheck {
  int64_t SchemaVersion = 0;
  int64_t LotRecords = 0;
  int64_t Bytes = 0;
};

// Checks that Path is a sound Tavelo database of a schema this program can open. False with
// Error saying why not.
bool BoCheckDatabaseFile(const std::string& Path, TBoDatabaseCheck& Check, std::string& Error);
// Copies the database Source into Target (see above). False with Error; Target is then
// untouched and no ".part" file is left.
bool BoBackupDatabase(const std::string& Source, const std::string& Target, TBoDatabaseCheck& Check,
                      std::string& Error);
// Puts File in place of DataDir's database (see above), DataDir being created when missing.
// The caller has made sure the servers are stopped. False with Error; nothing changed then.
bool BoRestoreDatabase(const std::string& File, const std::string& DataDir, TBoDatabaseCheck& Check,
                       std::string& Error);

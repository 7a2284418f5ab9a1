// Command line of the backup and restore sub-commands.
#include "backup_command.h"

#include <filesystem>

#include "backup.h"
#include "lcommand_line_unit.h"
#include "listening.h"
#include "store.h"

namespace {

// Exit statuses, as printed by BoBackupUsage.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kUnreadable = 3;

int Usage(std::ostream& Err, const std::string& Why) {
  Err << "tavelo_backoffice: " << Why << "\n";
  BoBackupUsage(Err);
  return kUsage;
}

std::string Described(const TBoDatabaseCheck& C) {
  return std::to_string(C.Bytes) + " bytes, integrity_check ok, schema version " +
         std::to_string(C.SchemaVersion) + ", " + std::to_string(C.LotRecords) + " lot record(s)";
}

}  // namespace

bool BoIsBackupCommand(const std::string& Word) {
  return Word == "backup" || Word == "restore";
}

void BoBackupUsage(std::ostream& Out) {
  Out << "Keeping the database:\n"
         "  tavelo_backoffice backup FILE [--data DIR]\n"
         "      a consistent copy of the database into FILE, taken while the servers run,\n"
         "      then checked (PRAGMA integrity_check)\n"
         "  tavelo_backoffice restore FILE [--data DIR]\n"
         "      FILE (a backup) put in place of the database, the servers being stopped; the\n"
         "      database replaced is kept as tavelo_backoffice.sqlite.before-restore\n"
         "  Exit status: 0 done, 1 failed or refused (nothing changed), 2 bad command line,\n"
         "  3 the database cannot be read.\n";
}

int BoRunBackupCommand(const std::vector<std::string>& Args, const std::string& DefaultDataDir,
                       std::ostream& Out, std::ostream& Err) {
  if (Args.empty() || !BoIsBackupCommand(Args[0])) return Usage(Err, "no sub-command");
  const std::string& command = Args[0];
  std::string dataDir = DefaultDataDir, file;
  auto help = [&] {
    BoBackupUsage(Out);
    return false;
  };
  // Options are read from Args[1] on. --help and -h print the usage, and a Stopped outcome exits
  // with 0.
  const TCommandLineOutcome read =
      ReadCommandLine(Args, 1,
                      {CommandSwitch("--help", help), CommandSwitch("-h", help),
                       CommandText("--data", dataDir, true)},
                      [&](const std::string& A) {
                        // Takes one file argument only. An empty word, a second file or a word
                        // like "-x" is refused, while a lone "-" is taken as a file name.
                        if (!file.empty() || A.empty() || (A[0] == '-' && A.size() > 1))
                          return false;
                        file = A;
                        return true;
                      });
  if (read.Kind == TCommandLineOutcome::Stopped) return kDone;
  if (read.Kind == TCommandLineOutcome::MissingValue)
    return Usage(Err, command + ": " + read.Name + " wants a value");
  if (read.Kind != TCommandLineOutcome::Done)
    return Usage(Err, command + ": unexpected argument: " + read.Name);
  if (file.empty()) return Usage(Err, command + ": which file?");
  const std::string database =
      (std::filesystem::path(dataDir) / CONST_BO_DATABASE_FILENAME).string();
  TBoDatabaseCheck check;
  std::string error;
  if (command == "backup") {
    if (!BoBackupDatabase(database, file, check, error)) {
      Err << "tavelo_backoffice backup: " << error << "\n";
      // Only failures reading the source database count as unreadable. A "cannot open" about the
      // copy's own ".part" file is a plain failure.
      const bool unreadable = error.rfind("no database at ", 0) == 0 ||
                              error.rfind("cannot read ", 0) == 0 ||
                              error.rfind("cannot open " + database, 0) == 0;
      return unreadable ? kUnreadable : kFailed;
    }
    Out << "backup of " << database << " written to " << file << " (" << Described(check) << ")\n";
    return kDone;
  }
  TBoListening listening;
  // The restore refuses while the listening record names a live process.
  if (BoReadListening(dataDir, listening) && BoListeningAlive(listening)) {
    Err << "tavelo_backoffice restore: the servers of " << dataDir << " are running (pid "
        << listening.Pid
        << "): stop them first (sudo systemctl stop tavelo-backoffice); nothing restored\n";
    return kFailed;
  }
  if (!BoRestoreDatabase(file, dataDir, check, error)) {
    Err << "tavelo_backoffice restore: " << error << "; nothing restored\n";
    return kFailed;
  }
  Out << "restored " << file << " as " << database << " (" << Described(check) << ")\n";
  // The kept copy exists only when a database was in place before the restore.
  if (std::filesystem::exists(database + CONST_BO_BEFORE_RESTORE_SUFFIX))
    Out << "the database it replaced is kept as " << database << CONST_BO_BEFORE_RESTORE_SUFFIX
        << "\n";
  return kDone;
}

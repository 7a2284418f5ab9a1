// Command line of port-db.
#include "port_db_command.h"

#include <unistd.h>

#include <filesystem>

#include "lcommand_line_unit.h"
#include "lread_unit.h"
#include "port_db.h"
#include "store.h"

namespace {

// Exit statuses of the command: 0 when the port ran and every count matched, 1 when the target
// could not be used, the port stopped, or counts differ, 2 for a bad command line.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Writes the reason and then the full usage to Err, and returns kUsage so the caller can pass it
// straight back as the exit status.
int Usage(std::ostream& Err, const std::string& Why) {
  Err << "tavelo_backoffice port-db: " << Why << "\n";
  BoPortUsage(Err);
  return kUsage;
}

// The buffer is zero-filled and gethostname gets one byte less than its size, so a truncated name
// still ends with a terminator; on failure the default depot is the empty string, which then goes
// through BoValidDepot like any --depot value.
std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

bool BoIsPortCommand(const std::string& Word) {
  return Word == "port-db";
}

void BoPortUsage(std::ostream& Out) {
  Out << "Moving a depot's SQLite back office into PostgreSQL:\n"
         "  tavelo_backoffice port-db --from DIR --to DATABASE [--depot NAME] [--batch N]\n"
         "      copies the data directory DIR's database into DATABASE (postgresql://... or a\n"
         "      libpq connection string; the password from ~/.pgpass or PGPASSFILE), its\n"
         "      reports under depot NAME (default: this host's name), N rows a transaction\n"
         "      (default "
      << CONST_BO_PORT_BATCH_ROWS
      << "). Run it again after an interruption: it continues.\n"
         "      Exit status: 0 copied and counts equal, 1 failed or counts differ, 2 bad\n"
         "      command line.\n";
}

// Opens a PostgreSQL store on Target and checks that the server answers; Error takes the store's
// own message, prefixed when the server cannot be reached.
bool BoPortPrepareTarget(const std::string& Target, std::string& Error) {
  const std::unique_ptr<TBoStore> store = BoNewStore(TBoEngine::Postgresql);
  if (!store->Open(Target)) {
    Error = store->Error();
    return false;
  }
  if (!store->Reachable()) {
    Error = "cannot reach PostgreSQL: " + store->Error();
    return false;
  }
  return true;
}

// Checks the options, the target and the port in that order, so a bad command line or an unusable
// database stops the command before any row is read.
int BoRunPortCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  TBoPortOptions options;
  std::string from;
  options.Depot = HostName();
  // Prints the usage to Out and answers false; the Stopped outcome that follows exits 0.
  auto help = [&] {
    BoPortUsage(Out);
    return false;
  };
  auto batch = [&](const std::string& V) {
    uint64_t n = 0;
    // Zero is rejected here as well as anything ParseDecimal refuses, so BatchRows stays between 1
    // and 1000000.
    if (!ParseDecimal(V, V.size(), 1000000, n) || n < 1) return false;
    options.BatchRows = static_cast<int64_t>(n);
    return true;
  };
  const TCommandLineOutcome read = ReadCommandLine(
      Args, 1,
      {CommandSwitch("--help", help), CommandSwitch("-h", help), CommandText("--from", from, true),
       CommandText("--to", options.Target, true), CommandText("--depot", options.Depot, true),
       CommandOption("--batch", batch, true)});
  // Stopped, as after --help, is a success with nothing copied.
  if (read.Kind == TCommandLineOutcome::Stopped) return kDone;
  if (read.Kind == TCommandLineOutcome::MissingValue)
    return Usage(Err, read.Name + " wants a value");
  if (read.Kind == TCommandLineOutcome::BadValue)
    return Usage(Err, "--batch wants a number of rows from 1 to 1000000");
  if (read.Kind != TCommandLineOutcome::Done)
    return Usage(Err, "unexpected argument: " + read.Name);
  if (from.empty()) return Usage(Err, "--from DIR: which data directory?");
  if (options.Target.empty()) return Usage(Err, "--to DATABASE: which PostgreSQL database?");
  TBoDatabaseChoice choice;
  std::string why;
  if (!BoParseDatabase(options.Target, choice, why)) return Usage(Err, "--to: " + why);
  if (choice.Engine != TBoEngine::Postgresql)
    return Usage(Err, "--to wants a postgresql:// URI or a libpq connection string");
  if (!BoValidDepot(options.Depot))
    return Usage(Err, "--depot: 1 to " + std::to_string(CONST_BO_MAX_DEPOT) +
                          " printable characters, no ';'");
  // The SQLite file is the fixed database file name inside DIR, not DIR itself.
  options.SourcePath = (std::filesystem::path(from) / CONST_BO_DATABASE_FILENAME).string();
  // Say captures Out by reference and is only called while BoPortDb runs, inside this function.
  options.Say = [&Out](const std::string& Line) { Out << Line << std::endl; };

  std::string error;
  if (!BoPortPrepareTarget(options.Target, error)) {
    Err << "tavelo_backoffice port-db: " << error << "\n";
    return kFailed;
  }
  Out << "port-db: " << options.SourcePath << " -> depot " << options.Depot << std::endl;
  TBoPortResult result;
  // On failure the batches already committed stay in the target, so the message reports this run's
  // RowsCopied and asks for the same command again.
  if (!BoPortDb(options, result, error)) {
    Err << "tavelo_backoffice port-db: " << error << "\n"
        << "  (" << result.RowsCopied
        << " row(s) copied by this run are kept; run the same command again to continue)\n";
    return kFailed;
  }
  Out << "table              source     target\n";
  std::string differ;
  // Each table's name is padded or cut to 19 characters and its source count padded to 11, so
  // "articles" with 1200 and 1200 prints as "articles" plus 11 spaces, then "1200" plus 7 spaces,
  // then "1200".
  for (const TBoPortCount& c : result.Counts) {
    std::string line = c.Table;
    line.resize(19, ' ');
    std::string source = std::to_string(c.Source);
    source.resize(11, ' ');
    Out << line << source << c.Target << (c.Matches() ? "" : "  differs") << "\n";
    if (!c.Matches())
      differ += (differ.empty() ? "" : ", ") + c.Table + " (source " + std::to_string(c.Source) +
                ", target " + std::to_string(c.Target) + ")";
  }
  // A count mismatch fails the command with exit 1 even though the copy itself ran to its end.
  if (!differ.empty()) {
    Err << "tavelo_backoffice port-db: counts differ: " << differ << "\n";
    return kFailed;
  }
  Out << "port-db: done, counts equal (" << result.RowsCopied << " row(s) copied by this run)\n";
  return kDone;
}

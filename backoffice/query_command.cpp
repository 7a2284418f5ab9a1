// Command line of the status and recall sub-commands.
#include "query_command.h"

#include <filesystem>

#include "lcommand_line_unit.h"
#include "listening.h"
#include "query.h"
#include "read_db.h"
#include "store.h"

namespace {

// Exit statuses as BoQueryUsage lists them; kNotFound and kNotRunning are both 1, and only the
// sub-command that returned it tells them apart.
constexpr int kAnswered = 0;
constexpr int kNotFound = 1;
constexpr int kNotRunning = 1;  // status: answered, but the servers do not run
constexpr int kUsage = 2;
constexpr int kUnreadable = 3;

// std::filesystem's operator/ adds the separator only when needed, so "dir" and "dir/" give the
// same file path.
std::string DatabasePath(const std::string& DataDir) {
  return (std::filesystem::path(DataDir) / CONST_BO_DATABASE_FILENAME).string();
}

std::string Ports(const TBoListening& L) {
  return L.Bind + ": articles " + std::to_string(L.Ports[0]) + ", gestion " +
         std::to_string(L.Ports[1]) + ", compta " + std::to_string(L.Ports[2]);
}

// Prints the query's error, then a hint chosen by where it read: without --database, the data
// directory; with it, the value given and where libpq takes the password. The result is always
// kUnreadable (3).
int Unreadable(const char* Command, const TBoQuery& Query, const std::string& DataDir,
               const std::string& Database, std::ostream& Err) {
  Err << "tavelo_backoffice " << Command << ": " << Query.Error() << "\n";
  if (Database.empty())
    Err << "  (data directory " << DataDir
        << ": --data DIR names the one the back office uses; the service's is root's alone)\n";
  else
    Err << "  (--database " << Database
        << ": the value the servers were started with; the password from ~/.pgpass or "
           "PGPASSFILE)\n";
  return kUnreadable;
}

// Where the questions go: the SQLite file of the data directory, or a PostgreSQL database.
struct TWhere {
  std::string DataDir;
  std::string Database;  // --database; empty: the data directory's SQLite file
  // The name shown in outputs: the SQLite file's full path, or the --database value as given.
  std::string Name() const { return Database.empty() ? DatabasePath(DataDir) : Database; }
  // Picks the engine by whether Database is empty; on false, the reason is in Query.Error().
  bool Open(TBoQuery& Query) const {
    return Database.empty() ? Query.Open(DatabasePath(DataDir)) : Query.OpenPostgres(Database);
  }
};

std::string Json(const std::string& Text) {
  return BoJsonString(Text);
}

// The depots' table of the status: name, counts and last report, aligned.
std::string DepotTable(const std::vector<TBoDepotStatus>& Depots) {
  // The header is rows[0], so widths has one entry per column even when there is no depot, and
  // each column is as wide as its widest cell.
  std::vector<std::vector<std::string>> rows{
      {"depot", "scans", "lot records", "last report (UTC)"}};
  for (const TBoDepotStatus& d : Depots)
    rows.push_back({BoDepotShown(d.Depot), std::to_string(d.Scans), std::to_string(d.LotRecords),
                    d.LastReport.empty() ? "none" : d.LastReport + ", " + d.LastReportWord});
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], r[i].size());
  std::string out;
  for (const auto& r : rows) {
    out += "  ";
    for (size_t i = 0; i < r.size(); ++i) {
      out += r[i];
      // Cells are padded to their column's width plus two spaces, except the last cell, so lines
      // end without spaces. With a width of 5 and the cell "-", four plus two spaces follow it.
      if (i + 1 < r.size()) out.append(widths[i] - r[i].size() + 2, ' ');
    }
    out += "\n";
  }
  return out;
}

// The listening state always comes from DataDir, even when --database names a PostgreSQL database,
// because the servers write it there.
int Status(const TWhere& Where, bool AsJson, std::ostream& Out, std::ostream& Err) {
  const std::string path = Where.Name();
  const std::string& DataDir = Where.DataDir;
  TBoListening l;
  const bool known = BoReadListening(DataDir, l);
  // running needs both a listening state and BoListeningAlive; storing additionally needs the
  // store text not to contain "unreachable". A run that cannot store therefore exits 1.
  const bool running = known && BoListeningAlive(l);
  // Servers that run but cannot reach their database store nothing: a monitor hears it.
  const bool storing = running && l.Store.find("unreachable") == std::string::npos;
  TBoQuery query;
  TBoStatusCounts s;
  // Open and Status short-circuit: if Open fails, Status is never called and s keeps its zeros.
  const bool readable = Where.Open(query) && query.Status(s);
  // In JSON, or when no listening state exists, an unreadable database leaves nothing to print, so
  // the command exits 3 at once. In text with a listening state, the servers' lines are printed
  // first and the exit comes after them.
  if (!readable && (AsJson || !known))
    return Unreadable("status", query, DataDir, Where.Database, Err);
  // One object on one line: the listening members appear only when known, and depot, store and
  // store_error only when they are not empty. The counts are always present, with the last report
  // as null when there is none.
  if (AsJson) {
    Out << "{\"database\": " << Json(path) << ", \"running\": " << (running ? "true" : "false");
    if (known) {
      Out << ", \"pid\": " << l.Pid << ", \"since_utc\": " << Json(l.Since)
          << ", \"bind\": " << Json(l.Bind) << ", \"ports\": {\"articles\": " << l.Ports[0]
          << ", \"gestion\": " << l.Ports[1] << ", \"compta\": " << l.Ports[2] << "}";
      if (!l.Depot.empty()) Out << ", \"depot\": " << Json(l.Depot);
      if (!l.Store.empty()) Out << ", \"store\": " << Json(l.Store);
      if (!l.StoreError.empty()) Out << ", \"store_error\": " << Json(l.StoreError);
    }
    Out << ", \"articles\": " << s.Articles << ", \"invoices\": " << s.Invoices
        << ", \"scans\": " << s.Scans << ", \"lots\": " << s.Lots
        << ", \"lot_records\": " << s.LotRecords
        << ", \"last_report_utc\": " << (s.LastReport.empty() ? "null" : Json(s.LastReport))
        << ", \"last_report_word\": " << (s.LastReport.empty() ? "null" : Json(s.LastReportWord))
        << ", \"depots\": [";
    for (size_t i = 0; i < s.Depots.size(); ++i) {
      const TBoDepotStatus& d = s.Depots[i];
      Out << (i ? ", " : "") << "{\"depot\": " << Json(d.Depot) << ", \"scans\": " << d.Scans
          << ", \"lot_records\": " << d.LotRecords
          << ", \"last_report_utc\": " << (d.LastReport.empty() ? "null" : Json(d.LastReport))
          << ", \"last_report_word\": " << (d.LastReport.empty() ? "null" : Json(d.LastReportWord))
          << "}";
    }
    Out << "]}\n";
    // Exit 0 only when the servers run and store, and 1 otherwise, even though the answer was
    // printed.
    return storing ? kAnswered : kNotRunning;
  }
  Out << "database     " << path << "\n";
  if (!known) {
    Out << "servers      not started with this data directory since its last upgrade\n";
  } else if (running) {
    Out << "servers      running, pid " << l.Pid << ", since " << l.Since << " UTC\n"
        << "listening    " << Ports(l) << "\n";
  } else {
    Out << "servers      not running (last started " << l.Since << " UTC, pid " << l.Pid << ")\n"
        << "listening    none (last on " << Ports(l) << ")\n";
  }
  if (known && !l.Depot.empty()) Out << "depot        " << l.Depot << "\n";
  // The engine as the servers last saw it (only worth saying while they run).
  if (running && !l.Store.empty())
    Out << "store        " << l.Store << (l.StoreError.empty() ? "" : " (" + l.StoreError + ")")
        << "\n";
  // The database unreachable from here too: what the servers say is all there is.
  if (!readable) return Unreadable("status", query, DataDir, Where.Database, Err);
  Out << "articles     " << s.Articles << "\n"
      << "invoices     " << s.Invoices << "\n"
      << "scans        " << s.Scans << "\n"
      << "lots         " << s.Lots << " (" << s.LotRecords << " records)\n"
      << "last report  "
      << (s.LastReport.empty() ? std::string("none") : s.LastReport + " UTC, " + s.LastReportWord)
      << "\n";
  // The depot table appears only when Status listed a depot, which needs at least one report.
  if (!s.Depots.empty()) Out << "depots       " << s.Depots.size() << "\n" << DepotTable(s.Depots);
  return storing ? kAnswered : kNotRunning;
}

// A failure to open or to query exits 3. CSV and JSON are written whatever the row count, and the
// text table only when there are rows. No row exits 1 with the message on Err.
int Recall(const TWhere& Where, const std::string& Lot, const std::string& Cip13, bool Csv,
           bool AsJson, std::ostream& Out, std::ostream& Err) {
  TBoQuery query;
  std::vector<TBoRecallRow> rows;
  if (!Where.Open(query) || !query.Recall(Lot, Cip13, rows)) {
    return Unreadable("recall", query, Where.DataDir, Where.Database, Err);
  }
  if (Csv) {
    Out << BoRecallCsv(rows);
  } else if (AsJson) {
    Out << BoRecallJson(rows);
  } else if (!rows.empty()) {
    Out << BoRecallText(rows);
  }
  if (rows.empty())
    Err << "tavelo_backoffice recall: no report of lot " << Lot
        << (Cip13.empty() ? std::string() : " with CIP13 " + Cip13) << "\n";
  return rows.empty() ? kNotFound : kAnswered;
}

// Writes the reason and then the full usage, both on Err, and returns 2.
int Usage(std::ostream& Err, const std::string& Why) {
  Err << "tavelo_backoffice: " << Why << "\n";
  BoQueryUsage(Err);
  return kUsage;
}

}  // namespace

bool BoIsQueryCommand(const std::string& Word) {
  return Word == "status" || Word == "recall";
}

void BoQueryUsage(std::ostream& Out) {
  Out << "Questions to a back office, running or not (they only read its data directory):\n"
         "  tavelo_backoffice status [--json] [--data DIR] [--database DB]\n"
         "      listening ports, counts of articles, invoices, scans and lots, last report,\n"
         "      and each depot's (--json: one JSON object, for scripts)\n"
         "  tavelo_backoffice recall LOT [--cip13 CIP13] [--csv|--json] [--data DIR]\n"
         "                              [--database DB]\n"
         "      every depot, invoice and customer lot LOT was recorded for, with expiry and time\n"
         "  --data DIR defaults to the service's data directory; --database DB (a\n"
         "  postgresql:// URI or libpq connection string, as the servers were given) reads\n"
         "  PostgreSQL instead of the SQLite file of DIR. Exit status: 0 answered\n"
         "  (status: and the servers run), 1 the servers do not run (status) or no report\n"
         "  of the lot (recall), 2 bad command line, 3 the database cannot be read.\n";
}

int BoRunQueryCommand(const std::vector<std::string>& Args, const std::string& DefaultDataDir,
                      std::ostream& Out, std::ostream& Err) {
  // A missing or unknown first word is a usage error before any option is read.
  if (Args.empty() || !BoIsQueryCommand(Args[0])) return Usage(Err, "no sub-command");
  const std::string& command = Args[0];
  std::string dataDir = DefaultDataDir, database, cip13, lot;
  bool csv = false, json = false, haveLot = false;
  const bool recall = command == "recall";
  // --help and -h print the usage on Out, not Err, and return false; the Stopped outcome checked
  // below then exits 0.
  auto help = [&] {
    BoQueryUsage(Out);
    return false;
  };
  // Only one lot is accepted: a second one makes takeLot return false, so it is refused.
  auto takeLot = [&](const std::string& A) {
    if (haveLot) return false;
    lot = A;
    return haveLot = true;
  };
  std::vector<TCommandOption> options = {
      CommandSwitch("--help", help), CommandSwitch("-h", help), CommandFlag("--json", json),
      CommandText("--data", dataDir, true), CommandText("--database", database, true)};
  if (recall) {
    options.push_back(CommandFlag("--csv", csv));
    options.push_back(CommandText("--cip13", cip13, true));
    options.push_back(CommandOption("--", takeLot));  // a lot that begins with "-"
  }
  // Bare arguments are taken only by recall, and only when they do not begin with "-"; the empty
  // string counts as a lot. Status takes none.
  const TCommandLineOutcome read = ReadCommandLine(Args, 1, options, [&](const std::string& A) {
    return recall && (A.empty() || A[0] != '-') && takeLot(A);
  });
  if (read.Kind == TCommandLineOutcome::Stopped) return kAnswered;
  // A trailing "--" with nothing after it is not reported as wanting a value; it falls to the
  // unexpected-argument report below.
  if (read.Kind == TCommandLineOutcome::MissingValue && read.Name != "--")
    return Usage(Err, command + ": " + read.Name + " wants a value");
  if (read.Kind != TCommandLineOutcome::Done)
    return Usage(Err, command + ": unexpected argument: " + read.Name);
  // --csv is registered only for recall, so this clash can only arise there.
  if (csv && json) return Usage(Err, "recall: --csv or --json, not both");
  // The value the servers were given: SQLite without it, PostgreSQL otherwise.
  TBoDatabaseChoice choice;
  std::string why;
  if (!BoParseDatabase(database, choice, why)) return Usage(Err, command + ": " + why);
  // Only a PostgreSQL choice fills Database; any other engine leaves it empty, so the data
  // directory's SQLite file is read.
  const TWhere where{dataDir, choice.Engine == TBoEngine::Postgresql ? choice.Target : ""};
  if (command == "status") return Status(where, json, Out, Err);
  // The lot is checked only after the options and --database have been accepted, so errors in
  // those are reported first.
  if (!haveLot) return Usage(Err, "recall: which lot?");
  return Recall(where, lot, cip13, csv, json, Out, Err);
}

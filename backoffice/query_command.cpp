// Command line of the status and recall sub-commands.
#include "query_command.h"

#include <filesystem>

#include "listening.h"
#include "query.h"
#include "store.h"

namespace {

constexpr int kAnswered = 0;
constexpr int kNotFound = 1;
constexpr int kNotRunning = 1;  // status: answered, but the servers do not run
constexpr int kUsage = 2;
constexpr int kUnreadable = 3;

std::string DatabasePath(const std::string& DataDir) {
  return (std::filesystem::path(DataDir) / CONST_BO_DATABASE_FILENAME).string();
}

std::string Ports(const TBoListening& L) {
  return L.Bind + ": articles " + std::to_string(L.Ports[0]) + ", gestion " +
         std::to_string(L.Ports[1]) + ", compta " + std::to_string(L.Ports[2]);
}

int Unreadable(const char* Command, const TBoQuery& Query, const std::string& DataDir,
               std::ostream& Err) {
  Err << "tavelo_backoffice " << Command << ": " << Query.Error() << "\n"
      << "  (data directory " << DataDir
      << ": --data DIR names the one the back office uses; the service's is root's alone)\n";
  return kUnreadable;
}

// A JSON string: quotes, backslashes and control bytes escaped; other bytes as they are.
std::string Json(const std::string& Text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : Text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int Status(const std::string& DataDir, bool AsJson, std::ostream& Out, std::ostream& Err) {
  const std::string path = DatabasePath(DataDir);
  TBoQuery query;
  TBoStatusCounts s;
  if (!query.Open(path) || !query.Status(s)) {
    return Unreadable("status", query, DataDir, Err);
  }
  TBoListening l;
  const bool known = BoReadListening(DataDir, l);
  const bool running = known && BoListeningAlive(l);
  if (AsJson) {
    Out << "{\"database\": " << Json(path) << ", \"running\": " << (running ? "true" : "false");
    if (known)
      Out << ", \"pid\": " << l.Pid << ", \"since_utc\": " << Json(l.Since)
          << ", \"bind\": " << Json(l.Bind) << ", \"ports\": {\"articles\": " << l.Ports[0]
          << ", \"gestion\": " << l.Ports[1] << ", \"compta\": " << l.Ports[2] << "}";
    Out << ", \"articles\": " << s.Articles << ", \"invoices\": " << s.Invoices
        << ", \"scans\": " << s.Scans << ", \"lots\": " << s.Lots
        << ", \"lot_records\": " << s.LotRecords
        << ", \"last_report_utc\": " << (s.LastReport.empty() ? "null" : Json(s.LastReport))
        << ", \"last_report_word\": " << (s.LastReport.empty() ? "null" : Json(s.LastReportWord))
        << "}\n";
    return running ? kAnswered : kNotRunning;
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
  Out << "articles     " << s.Articles << "\n"
      << "invoices     " << s.Invoices << "\n"
      << "scans        " << s.Scans << "\n"
      << "lots         " << s.Lots << " (" << s.LotRecords << " records)\n"
      << "last report  "
      << (s.LastReport.empty() ? std::string("none") : s.LastReport + " UTC, " + s.LastReportWord)
      << "\n";
  return running ? kAnswered : kNotRunning;
}

int Recall(const std::string& DataDir, const std::string& Lot, const std::string& Cip13, bool Csv,
           std::ostream& Out, std::ostream& Err) {
  TBoQuery query;
  std::vector<TBoRecallRow> rows;
  if (!query.Open(DatabasePath(DataDir)) || !query.Recall(Lot, Cip13, rows)) {
    return Unreadable("recall", query, DataDir, Err);
  }
  if (Csv) {
    Out << BoRecallCsv(rows);
  } else if (!rows.empty()) {
    Out << BoRecallText(rows);
  }
  if (rows.empty())
    Err << "tavelo_backoffice recall: no report of lot " << Lot
        << (Cip13.empty() ? std::string() : " with CIP13 " + Cip13) << "\n";
  return rows.empty() ? kNotFound : kAnswered;
}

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
         "  tavelo_backoffice status [--json] [--data DIR]\n"
         "      listening ports, counts of articles, invoices, scans and lots, last report\n"
         "      (--json: one JSON object, for scripts)\n"
         "  tavelo_backoffice recall LOT [--cip13 CIP13] [--csv] [--data DIR]\n"
         "      every invoice and customer lot LOT was recorded for, with expiry and time\n"
         "  --data DIR defaults to the service's data directory. Exit status: 0 answered\n"
         "  (status: and the servers run), 1 the servers do not run (status) or no report\n"
         "  of the lot (recall), 2 bad command line, 3 the database cannot be read.\n";
}

int BoRunQueryCommand(const std::vector<std::string>& Args, const std::string& DefaultDataDir,
                      std::ostream& Out, std::ostream& Err) {
  if (Args.empty() || !BoIsQueryCommand(Args[0])) return Usage(Err, "no sub-command");
  const std::string& command = Args[0];
  std::string dataDir = DefaultDataDir, cip13, lot;
  bool csv = false, json = false, haveLot = false;
  for (size_t i = 1; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    if (a == "--help" || a == "-h") {
      BoQueryUsage(Out);
      return kAnswered;
    }
    if (a == "--" && command == "recall" && !haveLot && i + 1 < Args.size()) {
      lot = Args[++i];  // a lot that begins with "-"
      haveLot = true;
    } else if (a == "--csv" && command == "recall") {
      csv = true;
    } else if (a == "--json" && command == "status") {
      json = true;
    } else if (a == "--data" || (a == "--cip13" && command == "recall")) {
      if (i + 1 >= Args.size() || Args[i + 1].empty())
        return Usage(Err, command + ": " + a + " wants a value");
      (a == "--data" ? dataDir : cip13) = Args[++i];
    } else if (command == "recall" && !haveLot && (a.empty() || a[0] != '-')) {
      lot = a;
      haveLot = true;
    } else {
      return Usage(Err, command + ": unexpected argument: " + a);
    }
  }
  if (command == "status") return Status(dataDir, json, Out, Err);
  if (!haveLot) return Usage(Err, "recall: which lot?");
  return Recall(dataDir, lot, cip13, csv, Out, Err);
}

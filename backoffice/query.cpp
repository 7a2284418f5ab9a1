// Read-only queries of the back office's database and their text and CSV renderings.
#include "query.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "read_db.h"

namespace {

// One row of five counts; the last counts distinct (code, lot) pairs, which Status keeps as Lots,
// while the plain row count of lots is LotRecords.
constexpr const char* kCounts =
    "SELECT (SELECT COUNT(*) FROM articles), (SELECT COUNT(*) FROM invoices), "
    "(SELECT COUNT(*) FROM article_scans), (SELECT COUNT(*) FROM lots), "
    "(SELECT COUNT(*) FROM (SELECT DISTINCT code, lot FROM lots) AS d)";

// Each depot's counts. {depot} is the depot column, or '' for a file from before depots.
constexpr const char* kDepotCounts =
    "SELECT depot, SUM(scans), SUM(lot_records) FROM ("
    " SELECT {depot} AS depot, COUNT(*) AS scans, 0 AS lot_records FROM article_scans GROUP BY 1"
    " UNION ALL SELECT {depot}, 0, COUNT(*) FROM lots GROUP BY 1"
    " UNION ALL SELECT {depot}, 0, 0 FROM barcode_changes GROUP BY 1"
    " UNION ALL SELECT {depot}, 0, 0 FROM article_cip13 GROUP BY 1"
    ") AS c GROUP BY depot ORDER BY depot";

// The latest row of each table of reports, per depot; of them, the caller keeps the latest
// (a lot report on a tie): rows come latest first within a depot.
constexpr const char* kLastReports =
    "SELECT depot, at, word FROM ("
    " SELECT s.{depot} AS depot, s.at, s.word, 1 AS k FROM article_scans s"
    "  WHERE s.id IN (SELECT MAX(id) FROM article_scans GROUP BY {depot})"
    " UNION ALL SELECT b.{depot}, b.at, 'ADDBARCODE', 2 FROM barcode_changes b"
    "  WHERE b.id IN (SELECT MAX(id) FROM barcode_changes GROUP BY {depot})"
    " UNION ALL SELECT {depot}, MAX(last_seen), 'ADDCIP13', 3 FROM article_cip13 GROUP BY 1"
    " UNION ALL SELECT l.{depot}, l.at, 'ADDLOTETPEREMPTION', 4 FROM lots l"
    "  WHERE l.id IN (SELECT MAX(id) FROM lots GROUP BY {depot})"
    ") AS r ORDER BY depot, at DESC, k DESC";

// The left joins keep a lot without invoices as one row with an empty invoice and customer, and
// give one row per invoice otherwise. An empty $2 matches every CIP13.
constexpr const char* kRecall =
    "SELECT l.{depot}, l.lot, l.code, l.designation, l.peremption, COALESCE(li.number, ''), "
    "COALESCE(i.client, ''), COALESCE(i.societe, ''), l.at, l.peer "
    "FROM lots l LEFT JOIN lot_invoices li ON li.lot_id = l.id "
    "LEFT JOIN invoices i ON i.number = li.number "
    "WHERE l.lot = $1 AND ($2 = '' OR l.code = $2) ORDER BY l.at, l.id, li.number";

// Sql with {depot} replaced: the column, or a constant '' for a table without it ("s.{depot}"
// becomes "''" too).
std::string WithDepot(std::string Sql, bool HasDepot) {
  // The prefixed forms go first: without a depot column, replacing the bare "{depot}" first would
  // turn "s.{depot}" into "s.''", which is not valid SQL.
  for (const std::string_view prefix : {"s.", "b.", "l.", ""}) {
    const std::string from = std::string(prefix) + "{depot}";
    const std::string to = HasDepot ? std::string(prefix) + "depot" : "''";
    // Every occurrence is replaced; the replacement never contains the pattern, so the loop ends.
    for (size_t at; (at = Sql.find(from)) != std::string::npos;) Sql.replace(at, from.size(), to);
  }
  return Sql;
}

// strtoll gives 0 for text that is not a number, such as an empty value.
int64_t Int(const std::string& Text) {
  return std::strtoll(Text.c_str(), nullptr, 10);
}

// Display width of a UTF-8 text: its code points.
size_t Width(const std::string& Text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", two bytes, counts
  // as 1.
  return static_cast<size_t>(std::count_if(Text.begin(), Text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Control bytes would move a terminal's cursor or colours: shown as "?".
std::string Shown(std::string Text) {
  // Only ASCII control bytes are replaced; bytes of 128 and above are kept, so UTF-8 text passes
  // unchanged.
  for (char& c : Text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return Text;
}

std::string Customer(const TBoRecallRow& Row) {
  if (Row.Client.empty()) return Row.Societe;
  if (Row.Societe.empty()) return Row.Client;
  return Row.Client + " " + Row.Societe;
}

// A field starting with a formula character gets a leading apostrophe, so "-5" becomes "'-5". It
// is then quoted only if it holds a comma, a quote, a CR or an LF, with quotes doubled: a"b
// becomes "a""b".
std::string CsvField(const std::string& Field) {
  // A spreadsheet would run it as a formula.
  const bool formula =
      !Field.empty() && std::string_view("=+-@\t\r").find(Field[0]) != std::string_view::npos;
  const std::string Text = formula ? "'" + Field : Field;
  if (Text.find_first_of(",\"\r\n") == std::string::npos) return Text;
  std::string out = "\"";
  for (char c : Text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

TBoQuery::TBoQuery() = default;
TBoQuery::~TBoQuery() = default;

// The database's own error is appended only while one is open; after a failed Check the handle is
// gone and only What remains.
bool TBoQuery::Fail(const std::string& What) {
  fError = What + (fDb ? ": " + fDb->Error() : std::string());
  return false;
}

// When the open fails, BoOpenReadSqlite has already set fError and Check is not run.
bool TBoQuery::Open(const std::string& Path) {
  fDb = BoOpenReadSqlite(Path, fError);
  return fDb && Check(Path);
}

bool TBoQuery::OpenPostgres(const std::string& ConnInfo) {
  fDb = BoOpenReadPostgres(ConnInfo, fError);
  return fDb && Check("the PostgreSQL database");
}

bool TBoQuery::Check(const std::string& Name) {
  std::string version;
  if (!fDb->HasColumn("meta", "value") ||
      !fDb->Value("SELECT value FROM meta WHERE key = 'schema_version'", {}, version) ||
      version.empty()) {
    const std::string why = fDb->Error();
    fDb.reset();
    fError = Name + " is not a back office database" + (why.empty() ? "" : ": " + why);
    return false;
  }
  fHasDepot = fDb->HasColumn("lots", "depot");
  return true;
}

bool TBoQuery::Status(TBoStatusCounts& Out) {
  if (!fDb) return Fail("no database open");
  // One read transaction: the counts and the last reports are of the same moment.
  if (!fDb->BeginSnapshot()) return Fail("status");
  TBoStatusCounts s;
  std::vector<TBoReadDb::TRow> counts, depots, last;
  const bool ok = fDb->Rows(kCounts, {}, counts) && counts.size() == 1 &&
                  fDb->Rows(WithDepot(kDepotCounts, fHasDepot), {}, depots) &&
                  fDb->Rows(WithDepot(kLastReports, fHasDepot), {}, last);
  // The snapshot is ended before the result is checked, so a failed query does not leave the read
  // transaction open.
  fDb->EndSnapshot();
  if (!ok) return Fail("status");
  s.Articles = Int(counts[0][0]);
  s.Invoices = Int(counts[0][1]);
  s.Scans = Int(counts[0][2]);
  s.LotRecords = Int(counts[0][3]);
  s.Lots = Int(counts[0][4]);
  // Keyed by depot name, so rows from both queries merge into one entry per depot and Depots comes
  // out sorted; a file from before depots has a single depot ''.
  std::map<std::string, TBoDepotStatus> byDepot;
  for (const TBoReadDb::TRow& r : depots) {
    TBoDepotStatus& d = byDepot[r[0]];
    d.Depot = r[0];
    d.Scans = Int(r[1]);
    d.LotRecords = Int(r[2]);
  }
  // Latest first within a depot: the first row of each is its last report.
  std::set<std::string> seen;
  for (const TBoReadDb::TRow& r : last) {
    // Only the first row of each depot is used, which is its latest. A row with no time is skipped
    // before its depot is marked as seen, so that depot's next row can still count.
    if (r[1].empty() || !seen.insert(r[0]).second) continue;
    TBoDepotStatus& d = byDepot[r[0]];
    d.Depot = r[0];
    d.LastReport = r[1];
    d.LastReportWord = r[2];
    // The latest of all; a later kind of report wins a tie, as within a depot.
    if (d.LastReport > s.LastReport) {
      s.LastReport = d.LastReport;
      s.LastReportWord = d.LastReportWord;
    }
  }
  for (auto& [name, d] : byDepot) s.Depots.push_back(std::move(d));
  Out = std::move(s);
  return true;
}

// Out is replaced only when the query succeeds. The depot, column 0 of the query, goes into the
// last field of TBoRecallRow.
bool TBoQuery::Recall(const std::string& Lot, const std::string& Cip13,
                      std::vector<TBoRecallRow>& Out) {
  if (!fDb) return Fail("no database open");
  std::vector<TBoRecallRow> rows;
  const bool ok = fDb->Each(WithDepot(kRecall, fHasDepot), {Lot, Cip13}, [&](const auto& r) {
    rows.push_back(TBoRecallRow{r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[0]});
    return true;
  });
  if (!ok) return Fail("recall");
  Out = std::move(rows);
  return true;
}

// Each column is as wide as its longest cell in code points, plus two spaces, and the last column
// is not padded. The summary counts distinct depots, with an empty depot counting as one,
// non-empty invoices, and customers.
std::string BoRecallText(const std::vector<TBoRecallRow>& Rows) {
  std::vector<std::vector<std::string>> table{{"depot", "reported (UTC)", "invoice", "customer",
                                               "lot", "CIP13", "expiry", "designation", "station"}};
  std::set<std::string> depots, invoices, customers;
  for (const TBoRecallRow& r : Rows) {
    table.push_back({BoDepotShown(r.Depot), Shown(r.At), Shown(r.Facture), Shown(Customer(r)),
                     Shown(r.Lot), Shown(r.Cip13), Shown(r.Peremption), Shown(r.Designation),
                     Shown(r.Peer)});
    depots.insert(r.Depot);
    if (!r.Facture.empty()) invoices.insert(r.Facture);
    if (!r.Client.empty() || !r.Societe.empty()) customers.insert(Customer(r));
  }
  std::vector<size_t> widths(table[0].size(), 0);
  for (const auto& row : table)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  std::string out;
  for (const auto& row : table) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      if (i + 1 < row.size()) out.append(widths[i] - Width(row[i]) + 2, ' ');
    }
    out.push_back('\n');
  }
  out += std::to_string(Rows.size()) + " row(s), " + std::to_string(depots.size()) + " depot(s), " +
         std::to_string(invoices.size()) + " invoice(s), " + std::to_string(customers.size()) +
         " customer(s)\n";
  return out;
}

std::string BoDepotShown(const std::string& Depot) {
  return Depot.empty() ? "-" : Shown(Depot);
}

// Lines end in CRLF. Unlike the text rendering, the customer code and the company stay in two
// separate columns. Comparing the pointer with &r.Lot leaves out the comma before the first field.
std::string BoRecallCsv(const std::vector<TBoRecallRow>& Rows) {
  std::string out =
      "lot,cip13,designation,expiry,invoice,customer_code,customer,reported_utc,station,depot\r\n";
  for (const TBoRecallRow& r : Rows) {
    for (const std::string* f : {&r.Lot, &r.Cip13, &r.Designation, &r.Peremption, &r.Facture,
                                 &r.Client, &r.Societe, &r.At, &r.Peer, &r.Depot}) {
      if (f != &r.Lot) out.push_back(',');
      out += CsvField(*f);
    }
    out += "\r\n";
  }
  return out;
}

std::string BoJsonString(const std::string& Text) {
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

// One object per recall row, each with the same ten keys in a fixed order, inside a single "rows"
// array and followed by a newline.
std::string BoRecallJson(const std::vector<TBoRecallRow>& Rows) {
  std::string out = "{\"rows\": [";
  for (size_t i = 0; i < Rows.size(); ++i) {
    const TBoRecallRow& r = Rows[i];
    const std::pair<const char*, const std::string*> fields[] = {
        {"depot", &r.Depot},          {"lot", &r.Lot},
        {"cip13", &r.Cip13},          {"designation", &r.Designation},
        {"expiry", &r.Peremption},    {"invoice", &r.Facture},
        {"customer_code", &r.Client}, {"customer", &r.Societe},
        {"reported_utc", &r.At},      {"station", &r.Peer}};
    out += i ? ", {" : "{";
    for (size_t f = 0; f < std::size(fields); ++f) {
      out += (f ? ", \"" : "\"") + std::string(fields[f].first) +
             "\": " + BoJsonString(*fields[f].second);
    }
    out += "}";
  }
  return out + "]}\n";
}

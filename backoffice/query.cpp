// Read-only queries of the back office's database and their text and CSV renderings.
#include "query.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

namespace {

// A statement prepared for one query, finalized when it goes.
class TReadStatement {
 public:
  TReadStatement(sqlite3* Db, const char* Sql) {
    if (sqlite3_prepare_v2(Db, Sql, -1, &fStmt, nullptr) != SQLITE_OK) fStmt = nullptr;
  }
  ~TReadStatement() { sqlite3_finalize(fStmt); }
  TReadStatement(const TReadStatement&) = delete;
  TReadStatement& operator=(const TReadStatement&) = delete;
  bool Ok() const { return fStmt != nullptr; }
  void Bind(int Index, const std::string& Value) {
    sqlite3_bind_text(fStmt, Index, Value.data(), static_cast<int>(Value.size()), SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(fStmt); }
  std::string Text(int Col) const {
    const unsigned char* t = sqlite3_column_text(fStmt, Col);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(fStmt, Col)))
             : std::string();
  }
  int64_t Int(int Col) const { return sqlite3_column_int64(fStmt, Col); }

 private:
  sqlite3_stmt* fStmt = nullptr;
};

constexpr const char* kCounts =
    "SELECT (SELECT COUNT(*) FROM articles), (SELECT COUNT(*) FROM invoices), "
    "(SELECT COUNT(*) FROM article_scans), (SELECT COUNT(*) FROM lots), "
    "(SELECT COUNT(*) FROM (SELECT DISTINCT code, lot FROM lots))";

// The latest row of each table of reports; the latest of them wins, a lot report on a tie.
constexpr const char* kLastReport =
    "SELECT at, word FROM ("
    " SELECT at, word, 1 AS k FROM (SELECT at, word FROM article_scans ORDER BY id DESC LIMIT 1)"
    " UNION ALL SELECT at, 'ADDBARCODE', 2 FROM"
    "  (SELECT at FROM barcode_changes ORDER BY id DESC LIMIT 1)"
    " UNION ALL SELECT last_seen, 'ADDCIP13', 3 FROM"
    "  (SELECT last_seen FROM article_cip13 ORDER BY last_seen DESC LIMIT 1)"
    " UNION ALL SELECT at, 'ADDLOTETPEREMPTION', 4 FROM"
    "  (SELECT at FROM lots ORDER BY id DESC LIMIT 1)"
    ") ORDER BY at DESC, k DESC LIMIT 1";

constexpr const char* kRecall =
    "SELECT l.lot, l.code, l.designation, l.peremption, IFNULL(li.number, ''), "
    "IFNULL(i.client, ''), IFNULL(i.societe, ''), l.at, l.peer "
    "FROM lots l LEFT JOIN lot_invoices li ON li.lot_id = l.id "
    "LEFT JOIN invoices i ON i.number = li.number "
    "WHERE l.lot = ?1 AND (?2 = '' OR l.code = ?2) ORDER BY l.id, li.number";

// Display width of a UTF-8 text: its code points.
size_t Width(const std::string& Text) {
  return static_cast<size_t>(std::count_if(Text.begin(), Text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Control bytes would move a terminal's cursor or colours: shown as "?".
std::string Shown(std::string Text) {
  for (char& c : Text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return Text;
}

std::string Customer(const TBoRecallRow& Row) {
  if (Row.Client.empty()) return Row.Societe;
  if (Row.Societe.empty()) return Row.Client;
  return Row.Client + " " + Row.Societe;
}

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

TBoQuery::~TBoQuery() {
  if (fDb) sqlite3_close(fDb);
}

bool TBoQuery::Fail(const std::string& What) {
  fError = What + (fDb ? std::string(": ") + sqlite3_errmsg(fDb) : std::string());
  return false;
}

bool TBoQuery::Open(const std::string& Path) {
  if (access(Path.c_str(), R_OK) != 0) {
    fError =
        (errno == ENOENT ? "no database at " : "cannot read ") + Path + ": " + std::strerror(errno);
    return false;
  }
  if (sqlite3_open_v2(Path.c_str(), &fDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return Fail("cannot open " + Path);
  // The servers write meanwhile: a reader waits a moment rather than failing on a checkpoint.
  sqlite3_busy_timeout(fDb, 2000);
  if (sqlite3_exec(fDb, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK)
    return Fail("cannot open " + Path);
  TReadStatement schema(fDb, "SELECT value FROM meta WHERE key = 'schema_version'");
  if (!schema.Ok() || schema.Step() != SQLITE_ROW)
    return Fail(Path + " is not a back office database");
  return true;
}

bool TBoQuery::Status(TBoStatusCounts& Out) {
  if (!fDb) return Fail("no database open");
  // One read transaction: the counts and the last report are of the same moment.
  if (sqlite3_exec(fDb, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("status");
  TBoStatusCounts s;
  bool ok = false;
  {
    TReadStatement counts(fDb, kCounts);
    TReadStatement last(fDb, kLastReport);
    if (counts.Ok() && last.Ok() && counts.Step() == SQLITE_ROW) {
      s.Articles = counts.Int(0);
      s.Invoices = counts.Int(1);
      s.Scans = counts.Int(2);
      s.LotRecords = counts.Int(3);
      s.Lots = counts.Int(4);
      const int rc = last.Step();
      if (rc == SQLITE_ROW) {
        s.LastReport = last.Text(0);
        s.LastReportWord = last.Text(1);
      }
      ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    }
    if (!ok) Fail("status");
  }
  sqlite3_exec(fDb, "COMMIT", nullptr, nullptr, nullptr);
  if (ok) Out = std::move(s);
  return ok;
}

bool TBoQuery::Recall(const std::string& Lot, const std::string& Cip13,
                      std::vector<TBoRecallRow>& Out) {
  if (!fDb) return Fail("no database open");
  TReadStatement st(fDb, kRecall);
  if (!st.Ok()) return Fail("recall");
  st.Bind(1, Lot);
  st.Bind(2, Cip13);
  std::vector<TBoRecallRow> rows;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW)
    rows.push_back(TBoRecallRow{st.Text(0), st.Text(1), st.Text(2), st.Text(3), st.Text(4),
                                st.Text(5), st.Text(6), st.Text(7), st.Text(8)});
  if (rc != SQLITE_DONE) return Fail("recall");
  Out = std::move(rows);
  return true;
}

std::string BoRecallText(const std::vector<TBoRecallRow>& Rows) {
  std::vector<std::vector<std::string>> table{{"reported (UTC)", "invoice", "customer", "lot",
                                               "CIP13", "expiry", "designation", "station"}};
  std::set<std::string> invoices, customers;
  for (const TBoRecallRow& r : Rows) {
    table.push_back({Shown(r.At), Shown(r.Facture), Shown(Customer(r)), Shown(r.Lot),
                     Shown(r.Cip13), Shown(r.Peremption), Shown(r.Designation), Shown(r.Peer)});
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
  out += std::to_string(Rows.size()) + " row(s), " + std::to_string(invoices.size()) +
         " invoice(s), " + std::to_string(customers.size()) + " customer(s)\n";
  return out;
}

std::string BoRecallCsv(const std::vector<TBoRecallRow>& Rows) {
  std::string out =
      "lot,cip13,designation,expiry,invoice,customer_code,customer,reported_utc,station\r\n";
  for (const TBoRecallRow& r : Rows) {
    for (const std::string* f : {&r.Lot, &r.Cip13, &r.Designation, &r.Peremption, &r.Facture,
                                 &r.Client, &r.Societe, &r.At, &r.Peer}) {
      if (f != &r.Lot) out.push_back(',');
      out += CsvField(*f);
    }
    out += "\r\n";
  }
  return out;
}

// port-db: the copy, batch by batch, and the count check.
#include "port_db.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>

#include "lclock_unit.h"
#include "lcommunicator_outbox.h"
#include "numbered.h"
#include "read_db.h"
#include "store.h"

namespace {

// Decides how CopyBatch writes a table's rows and how CheckCounts counts them.
enum class TKind {
  Catalogue,  // shared; a key the target holds stays as it is
  Appended,   // reports with an id of their own: appended with the depot
  Lots,       // appended, with their lot_invoices following the new ids
  Merged,     // article_cip13: merged into the depot's row of the same key
  Facts,      // stored once by (station, number) whichever depot holds it
};

// The Key columns are selected ahead of Columns, so each source row starts with its key.
struct TTable {
  const char* Name;
  TKind Kind;
  std::vector<const char*> Key;      // source key, in keyset order
  std::vector<const char*> Columns;  // copied (ids and depot aside)
};

// Tables are copied in this order, catalogue first. BoPortTables and CheckCounts follow the same
// order, with lot_invoices after lots.
const std::vector<TTable>& Tables() {
  static const std::vector<TTable> tables{
      {"articles", TKind::Catalogue, {"code"}, {"code", "designation", "barcodes", "position"}},
      {"invoices", TKind::Catalogue, {"number"}, {"number", "date", "client", "societe", "port"}},
      {"invoice_lines",
       TKind::Catalogue,
       {"number", "line_no"},
       {"number", "line_no", "code", "designation", "quantite", "prix_unit", "poids_unit"}},
      {"stock_control", TKind::Catalogue, {"number"}, {"number", "position"}},
      {"recorded_invoices", TKind::Catalogue, {"number"}, {"number"}},
      {"article_scans", TKind::Appended, {"id"}, {"code", "word", "peer", "at", "station"}},
      {"barcode_changes", TKind::Appended, {"id"}, {"code", "barcode", "peer", "at", "station"}},
      {"lots",
       TKind::Lots,
       {"id"},
       {"code", "designation", "lot", "peremption", "factures", "peer", "at", "station"}},
      {"article_cip13",
       TKind::Merged,
       {"code", "cip13"},
       {"code", "cip13", "first_seen", "last_seen", "times"}},
      {"facts",
       TKind::Facts,
       {"station", "number"},
       {"station", "number", "word", "payload", "at", "received", "peer"}},
  };
  return tables;
}

// {"a", "b"} gives "a, b"; with Prefix "t." it gives "t.a, t.b".
std::string Joined(const std::vector<const char*>& Names, const std::string& Prefix = "") {
  std::string out;
  for (const char* n : Names) out += (out.empty() ? "" : ", ") + Prefix + n;
  return out;
}

// libpq messages end in a newline. Trailing newlines and spaces are dropped, and a null text
// becomes empty.
std::string PgMessage(const char* Text) {
  std::string s = Text ? Text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The target: one connection, statements with bound values, COPY for the rows.
class TTarget {
 public:
  ~TTarget() { PQfinish(fConn); }
  bool Connect(const std::string& ConnInfo, std::string& Error) {
    fConn = PQconnectdb(ConnInfo.c_str());
    // PQconnectdb returns null only when memory runs out; any other failure leaves a connection
    // whose status is not OK.
    if (fConn == nullptr || PQstatus(fConn) != CONNECTION_OK) {
      Error = "cannot connect to PostgreSQL: " +
              (fConn ? PgMessage(PQerrorMessage(fConn)) : std::string("out of memory"));
      return false;
    }
    // The server's notices ("already exists, skipping") are not for the administrator.
    PQsetNoticeProcessor(
        fConn, [](void*, const char*) {}, nullptr);
    return true;
  }
  // Runs Sql with Params ($1...); the rows when Rows is given. False with Error set.
  bool Exec(const std::string& Sql, const std::vector<std::string>& Params, std::string& Error,
            std::vector<std::vector<std::string>>* Rows = nullptr, int64_t* Affected = nullptr) {
    std::vector<const char*> values;
    for (const std::string& p : Params) values.push_back(p.c_str());
    // Parameters are sent as text with no types given, and results come back as text.
    PGresult* res = PQexecParams(fConn, Sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(res);
    const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!ok) {
      Error = PgMessage(PQresultErrorMessage(res));
    } else {
      if (Rows) {
        Rows->clear();
        for (int r = 0; r < PQntuples(res); ++r) {
          Rows->emplace_back();
          for (int c = 0; c < PQnfields(res); ++c) Rows->back().push_back(PQgetvalue(res, r, c));
        }
      }
      // PQcmdTuples gives an empty text for commands without a row count, which reads as 0.
      if (Affected) *Affected = std::strtoll(PQcmdTuples(res), nullptr, 10);
    }
    PQclear(res);
    return ok;
  }
  // Returns the first column of the first row. It is 0 when there is no row or the statement
  // failed, and Ok tells which.
  int64_t Count(const std::string& Sql, const std::vector<std::string>& Params, std::string& Error,
                bool& Ok) {
    std::vector<std::vector<std::string>> rows;
    Ok = Exec(Sql, Params, Error, &rows);
    return Ok && !rows.empty() ? std::strtoll(rows[0][0].c_str(), nullptr, 10) : 0;
  }
  // COPY Table (Columns) FROM STDIN with Data in text format.
  bool Copy(const std::string& Table, const std::string& Columns, const std::string& Data,
            std::string& Error) {
    // The copy runs its whole cycle: start, send Data in one piece, end, then read results until
    // none is left, even after a failed send, so the connection is free for the next statement.
    // Success also requires Error to be empty on entry.
    const std::string sql = "COPY " + Table + " (" + Columns + ") FROM STDIN";
    PGresult* res = PQexec(fConn, sql.c_str());
    const bool started = PQresultStatus(res) == PGRES_COPY_IN;
    if (!started) Error = PgMessage(PQresultErrorMessage(res));
    PQclear(res);
    if (!started) return false;
    if (PQputCopyData(fConn, Data.data(), static_cast<int>(Data.size())) != 1 ||
        PQputCopyEnd(fConn, nullptr) != 1) {
      Error = PgMessage(PQerrorMessage(fConn));
    }
    bool ok = true;
    while (PGresult* r = PQgetResult(fConn)) {
      if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        ok = false;
        Error = PgMessage(PQresultErrorMessage(r));
      }
      PQclear(r);
    }
    return ok && Error.empty();
  }
  // Ends an open transaction; its result is not checked.
  void Rollback() {
    PGresult* res = PQexec(fConn, "ROLLBACK");
    PQclear(res);
  }

 private:
  PGconn* fConn = nullptr;
};

// One row per (depot, table): the source file it came from, the last key committed and the rows
// copied so far, so a run that stops resumes after that key.
constexpr const char* kProgressTable =
    "CREATE TABLE IF NOT EXISTS port_db_progress (depot TEXT NOT NULL, tbl TEXT NOT NULL, "
    "source TEXT NOT NULL, key1 TEXT NOT NULL, key2 TEXT NOT NULL, rows_copied BIGINT NOT NULL, "
    "updated TEXT NOT NULL, PRIMARY KEY (depot, tbl))";

class TPort {
 public:
  TPort(const TBoPortOptions& Options, TBoPortResult& Result, std::string& Error)
      : fOptions(Options), fResult(Result), fError(Error) {}

  // Checks come before any copying: the source must have schema 2 to CONST_BO_SCHEMA_VERSION, then
  // the target must have a meta table. After that, all tables and then the counts are done inside
  // one source snapshot.
  bool Run() {
    fSource = BoOpenReadSqlite(fOptions.SourcePath, fError);
    if (!fSource) return false;
    std::string version;
    if (!fSource->Value("SELECT value FROM meta WHERE key = 'schema_version'", {}, version) ||
        version.empty()) {
      fError = fOptions.SourcePath + " is not a back office database";
      return false;
    }
    // atoi gives 0 for a text without digits, which is refused along with the other versions below
    // 2.
    const int source_version = std::atoi(version.c_str());
    if (source_version < 2 || source_version > CONST_BO_SCHEMA_VERSION) {
      fError = fOptions.SourcePath + " has schema " + version + "; port-db reads schemas 2 to " +
               std::to_string(CONST_BO_SCHEMA_VERSION) +
               (source_version < 2 ? " (start its back office once to bring it up to date)" : "");
      return false;
    }
    // Made canonical so that the same file named by another path matches the source kept in
    // port_db_progress.
    fSourceName = std::filesystem::weakly_canonical(fOptions.SourcePath).string();
    if (!fTarget.Connect(fOptions.Target, fError)) return false;
    std::string target_version;
    std::vector<std::vector<std::string>> rows;
    if (!fTarget.Exec("SELECT value FROM meta WHERE key = 'schema_version'", {}, fError, &rows) ||
        rows.empty()) {
      fError = "the target has no back office schema (" + fError + ")";
      return false;
    }
    // Created when missing, outside any transaction, before the first batch reads it.
    if (!fTarget.Exec(kProgressTable, {}, fError)) return false;
    // One read transaction on the source: the copy and the counts are of one moment.
    if (!fSource->BeginSnapshot()) {
      fError = fSource->Error();
      return false;
    }
    bool ok = true;
    // The first failing table stops the run. Its committed batches, and those of earlier tables,
    // stay in place and are recorded in port_db_progress.
    for (const TTable& t : Tables()) {
      if (!(ok = CopyTable(t))) break;
    }
    // Seeding and counts run only after every table is copied.
    if (ok) ok = MarkSeeded() && CheckCounts();
    // Reached whether or not the copy succeeded; the earlier returns all happen before the
    // snapshot begins.
    fSource->EndSnapshot();
    return ok;
  }

 private:
  bool SourceFail(const std::string& What) {
    fError = What + ": " + fSource->Error();
    return false;
  }
  // Rolls back the batch's open transaction, if any, and puts the failing table's name before the
  // target's message.
  bool TargetFail(const std::string& What) {
    fError = What + ": " + fError;
    fTarget.Rollback();
    return false;
  }

  // Reads in keyset pages of BatchRows rows. A new table's first page has no WHERE. Each later
  // page asks for keys after the last one committed, e.g. WHERE code > $1, or (number, line_no) >
  // ($1, $2) for a two-column key.
  bool CopyTable(const TTable& T) {
    // Where the last run stopped.
    std::vector<std::vector<std::string>> progress;
    if (!fTarget.Exec("SELECT source, key1, key2 FROM port_db_progress WHERE depot = $1 AND "
                      "tbl = $2",
                      {fOptions.Depot, T.Name}, fError, &progress)) {
      return TargetFail(T.Name);
    }
    bool started = !progress.empty();
    std::vector<std::string> last;
    if (started) {
      // A depot's progress belongs to one source file; a different file for the same depot is
      // refused.
      if (progress[0][0] != fSourceName) {
        fError = "depot " + fOptions.Depot + " was moved from " + progress[0][0] + ", not from " +
                 fSourceName +
                 ": a second back office into the same database takes a --depot of its own";
        return false;
      }
      last = {progress[0][1], progress[0][2]};
      // A one-column key keeps only key1, matching the single $1 of its WHERE.
      last.resize(T.Key.size());
    }
    const std::string select =
        "SELECT " + Joined(T.Key) + ", " + Joined(T.Columns) + " FROM " + T.Name + " ";
    const std::string after = T.Key.size() == 1 ? "WHERE " + std::string(T.Key[0]) + " > $1 "
                                                : "WHERE (" + Joined(T.Key) + ") > ($1, $2) ";
    const std::string order =
        "ORDER BY " + Joined(T.Key) + " LIMIT " + std::to_string(fOptions.BatchRows);
    int64_t copied = 0;
    for (int64_t batch = 1;; ++batch) {
      std::vector<TBoReadDb::TRow> rows;
      if (!fSource->Rows(select + (started ? after : "") + order, last, rows))
        return SourceFail(std::string("reading ") + T.Name);
      if (rows.empty()) break;
      // Each batch commits in one transaction together with its progress row. A stop between
      // commits loses nothing, and the next run copies nothing twice.
      if (!fTarget.Exec("BEGIN", {}, fError)) return TargetFail(T.Name);
      int64_t added = 0;
      if (!CopyBatch(T, rows, added)) return TargetFail(T.Name);
      const TBoReadDb::TRow& end = rows.back();
      // The batch's last key is the first Key.size() columns of its last row; the next batch
      // starts after it.
      std::vector<std::string> key(end.begin(), end.begin() + static_cast<long>(T.Key.size()));
      // key2 is NOT NULL in the progress table, so a one-column key stores an empty text.
      const std::string key2 = key.size() > 1 ? key[1] : "";
      // rows_copied adds this batch's Added, the rows the target gained, not the rows read.
      if (!fTarget.Exec(
              "INSERT INTO port_db_progress (depot, tbl, source, key1, key2, rows_copied, "
              "updated) VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (depot, tbl) DO UPDATE "
              "SET key1 = EXCLUDED.key1, key2 = EXCLUDED.key2, rows_copied = "
              "port_db_progress.rows_copied + EXCLUDED.rows_copied, updated = EXCLUDED.updated",
              {fOptions.Depot, T.Name, fSourceName, key[0], key2, std::to_string(added),
               BoUtcText(WallTimeMs())},
              fError)) {
        return TargetFail(T.Name);
      }
      // BeforeCommit may stop the run after a batch is written but before it commits. That batch
      // is rolled back, and the next run redoes it.
      if (fOptions.BeforeCommit && !fOptions.BeforeCommit(T.Name, batch)) {
        fTarget.Rollback();
        fError = std::string("interrupted in ") + T.Name + " (batch " + std::to_string(batch) +
                 " rolled back; run again to continue)";
        return false;
      }
      if (!fTarget.Exec("COMMIT", {}, fError)) return TargetFail(T.Name);
      copied += static_cast<int64_t>(rows.size());
      fResult.RowsCopied += static_cast<int64_t>(rows.size());
      last = std::move(key);
      started = true;
      // A short batch is the last one. A full one costs one more query, which returns no row.
      if (static_cast<int64_t>(rows.size()) < fOptions.BatchRows) break;
    }
    Say(std::string(T.Name) + ": " + std::to_string(copied) + " row(s) copied");
    return true;
  }

  // Inside the batch's transaction. Added: rows the target gained.
  bool CopyBatch(const TTable& T, const std::vector<TBoReadDb::TRow>& Rows, int64_t& Added) {
    // Every kind except Catalogue carries the depot. Lots get theirs in CopyLots's insert rather
    // than in the data.
    const bool depot = T.Kind != TKind::Catalogue;
    std::string data;
    for (const TBoReadDb::TRow& r : Rows) {
      // The key columns come first; lots keep their source id beside them, for their invoices.
      const size_t from = T.Kind == TKind::Lots ? 0 : T.Key.size();
      // Values are tab-separated, one line per row, each passed through AppendTabEscaped, in the
      // text form COPY reads.
      for (size_t c = from; c < r.size(); ++c) {
        if (c > from) data += '\t';
        AppendTabEscaped(r[c], data);
      }
      if (depot && T.Kind != TKind::Lots) {
        data += '\t';
        AppendTabEscaped(fOptions.Depot, data);
      }
      data += '\n';
    }
    const std::string columns = Joined(T.Columns) + (depot ? ", depot" : "");
    if (T.Kind == TKind::Appended) {
      // Appended rows are all new to the target, so every row read counts as added.
      Added = static_cast<int64_t>(Rows.size());
      return fTarget.Copy(T.Name, columns, data, fError);
    }
    if (T.Kind == TKind::Lots) return CopyLots(T, Rows, data, Added);
    // Through a staging table, then inserted with the conflict rule of the table.
    const std::string stage = std::string("port_stage_") + T.Name;
    if (!fTarget.Exec("CREATE TEMP TABLE IF NOT EXISTS " + stage +
                          " ON COMMIT DELETE ROWS AS SELECT " + columns + " FROM " + T.Name +
                          " WITH NO DATA",
                      {}, fError) ||
        !fTarget.Copy(stage, columns, data, fError)) {
      return false;
    }
    std::string conflict = " ON CONFLICT DO NOTHING";
    // For article_cip13, the depot's existing row keeps the earliest first_seen and the latest
    // last_seen and adds the times: 3 in the target and 2 in the source make 5. Other kinds keep
    // the row already present.
    if (T.Kind == TKind::Merged) {
      conflict =
          " ON CONFLICT (depot, code, cip13) DO UPDATE SET first_seen = "
          "LEAST(article_cip13.first_seen, EXCLUDED.first_seen), last_seen = "
          "GREATEST(article_cip13.last_seen, EXCLUDED.last_seen), times = article_cip13.times + "
          "EXCLUDED.times";
    }
    // Added is the affected-row count, so rows skipped by DO NOTHING are not counted.
    return fTarget.Exec("INSERT INTO " + std::string(T.Name) + " (" + columns + ") SELECT " +
                            columns + " FROM " + stage + conflict,
                        {}, fError, nullptr, &Added);
  }

  // Lots take ids of the target's sequence, in the source's order; their invoices follow.
  bool CopyLots(const TTable& T, const std::vector<TBoReadDb::TRow>& Rows, const std::string& Data,
                int64_t& Added) {
    const std::string columns = Joined(T.Columns);
    // Lots are staged with their source id (the first value of each data line) and a new_id that
    // is filled in below.
    if (!fTarget.Exec("CREATE TEMP TABLE IF NOT EXISTS port_stage_lots ON COMMIT DELETE ROWS AS "
                      "SELECT 0::bigint AS src_id, 0::bigint AS new_id, " +
                          columns + " FROM lots WITH NO DATA",
                      {}, fError) ||
        !fTarget.Exec("CREATE TEMP TABLE IF NOT EXISTS port_stage_lot_invoices (src_id BIGINT NOT "
                      "NULL, number TEXT NOT NULL) ON COMMIT DELETE ROWS",
                      {}, fError) ||
        !fTarget.Copy("port_stage_lots", "src_id, " + columns, Data, fError)) {
      return false;
    }
    std::string invoices;
    // Rows are ordered by id, so the range from the first id to the last covers exactly this
    // batch's lots and their invoices.
    const std::string first = Rows.front()[0], last = Rows.back()[0];
    if (!fSource->Each("SELECT lot_id, number FROM lot_invoices WHERE lot_id >= $1 AND lot_id "
                       "<= $2 ORDER BY lot_id, number",
                       {first, last}, [&](const TBoReadDb::TRow& r) {
                         AppendTabEscaped(r[0], invoices);
                         invoices += '\t';
                         AppendTabEscaped(r[1], invoices);
                         invoices += '\n';
                         return true;
                       })) {
      fError = "reading lot_invoices: " + fSource->Error();
      return false;
    }
    // New ids are drawn from the target's lots sequence over the staged lots ordered by src_id.
    // OVERRIDING SYSTEM VALUE lets the explicit id in, and each invoice follows its lot through
    // src_id. With no invoices, their COPY is skipped.
    return (invoices.empty() ||
            fTarget.Copy("port_stage_lot_invoices", "src_id, number", invoices, fError)) &&
           fTarget.Exec(
               "UPDATE port_stage_lots s SET new_id = n.id FROM (SELECT src_id, "
               "nextval(pg_get_serial_sequence('lots', 'id')) AS id FROM (SELECT src_id FROM "
               "port_stage_lots ORDER BY src_id) AS o) AS n WHERE n.src_id = s.src_id",
               {}, fError) &&
           fTarget.Exec("INSERT INTO lots (id, " + columns +
                            ", depot) OVERRIDING SYSTEM VALUE SELECT new_id, " + columns +
                            ", $1 FROM port_stage_lots ORDER BY new_id",
                        {fOptions.Depot}, fError, nullptr, &Added) &&
           fTarget.Exec(
               "INSERT INTO lot_invoices (lot_id, number) SELECT s.new_id, i.number "
               "FROM port_stage_lot_invoices i JOIN port_stage_lots s ON s.src_id = "
               "i.src_id",
               {}, fError);
  }

  // A source seeded makes the target seeded: its catalogue came with it.
  bool MarkSeeded() {
    // Only a source whose meta seeded is "1" marks the target; DO NOTHING keeps a mark that is
    // already there.
    std::string seeded;
    if (!fSource->Value("SELECT value FROM meta WHERE key = 'seeded'", {}, seeded))
      return SourceFail("reading meta");
    if (seeded != "1") return true;
    return fTarget.Exec(
               "INSERT INTO meta (key, value) VALUES ('seeded', '1') ON CONFLICT (key) "
               "DO NOTHING",
               {}, fError) ||
           TargetFail("meta");
  }

  // Counted within the same snapshot as the copy. Catalogue and facts rows may come from any
  // depot, so the target side counts which of the source's keys it holds; the other tables count
  // the depot's rows. lot_invoices is counted through its lots' depot.
  bool CheckCounts() {
    for (const TTable& t : Tables()) {
      TBoPortCount count{t.Name};
      std::string n;
      if (!fSource->Value(std::string("SELECT COUNT(*) FROM ") + t.Name, {}, n))
        return SourceFail("counting");
      count.Source = std::atoll(n.c_str());
      bool ok = true;
      if (t.Kind == TKind::Catalogue || t.Kind == TKind::Facts) {
        // Shared rows: found by their key, whichever depot stored a fact.
        count.Target = KeysFound(t, ok);
      } else {
        count.Target =
            fTarget.Count(std::string("SELECT COUNT(*) FROM ") + t.Name + " WHERE depot = $1",
                          {fOptions.Depot}, fError, ok);
      }
      if (!ok) return TargetFail(std::string("counting ") + t.Name);
      fResult.Counts.push_back(count);
      if (t.Kind == TKind::Lots) {
        TBoPortCount invoices{"lot_invoices"};
        if (!fSource->Value("SELECT COUNT(*) FROM lot_invoices", {}, n))
          return SourceFail("counting");
        invoices.Source = std::atoll(n.c_str());
        invoices.Target = fTarget.Count(
            "SELECT COUNT(*) FROM lot_invoices i JOIN lots l ON l.id = i.lot_id WHERE l.depot = $1",
            {fOptions.Depot}, fError, ok);
        if (!ok) return TargetFail("counting lot_invoices");
        fResult.Counts.push_back(invoices);
      }
    }
    return true;
  }

  // How many of the source's keys of table T the target holds.
  int64_t KeysFound(const TTable& T, bool& Ok) {
    const std::string keys = Joined(T.Key);
    const std::string check = std::string("port_check_") + T.Name;
    std::string data;
    Ok = fSource->Each(std::string("SELECT ") + keys + " FROM " + T.Name, {},
                       [&](const TBoReadDb::TRow& r) {
                         for (size_t c = 0; c < r.size(); ++c) {
                           if (c) data += '\t';
                           AppendTabEscaped(r[c], data);
                         }
                         data += '\n';
                         return true;
                       });
    if (!Ok) {
      fError = fSource->Error();
      return 0;
    }
    std::string match;
    for (const char* k : T.Key)
      match += std::string(match.empty() ? "" : " AND ") + "t." + k + " = c." + k;
    Ok = fTarget.Exec("CREATE TEMP TABLE IF NOT EXISTS " + check + " AS SELECT " + keys + " FROM " +
                          T.Name + " WITH NO DATA",
                      {}, fError) &&
         fTarget.Exec("TRUNCATE " + check, {}, fError) &&
         (data.empty() || fTarget.Copy(check, keys, data, fError));
    if (!Ok) return 0;
    return fTarget.Count("SELECT COUNT(*) FROM " + check + " c WHERE EXISTS (SELECT 1 FROM " +
                             T.Name + " t WHERE " + match + ")",
                         {}, fError, Ok);
  }

  // Say is optional: with no callback, no progress lines are written.
  void Say(const std::string& Line) {
    if (fOptions.Say) fOptions.Say(Line);
  }

  const TBoPortOptions& fOptions;
  TBoPortResult& fResult;
  std::string& fError;
  std::unique_ptr<TBoReadDb> fSource;
  std::string fSourceName;
  TTarget fTarget;
};

}  // namespace

// True when every table's count matches, and also when Counts is empty.
bool TBoPortResult::CountsMatch() const {
  for (const TBoPortCount& c : Counts)
    if (!c.Matches()) return false;
  return true;
}

// Names follow the order of Tables, with lot_invoices right after lots, the same order in which
// CheckCounts appends its counts.
const std::vector<std::string>& BoPortTables() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const TTable& t : Tables()) {
      n.push_back(t.Name);
      if (t.Kind == TKind::Lots) n.push_back("lot_invoices");
    }
    return n;
  }();
  return names;
}

// Result and Error start empty on each call. A batch size below 1 is refused: with LIMIT 0 the
// first page would come back empty, and the run would end as if everything were copied.
bool BoPortDb(const TBoPortOptions& Options, TBoPortResult& Result, std::string& Error) {
  Result = TBoPortResult{};
  Error.clear();
  if (Options.BatchRows < 1) {
    Error = "the batch size must be 1 or more";
    return false;
  }
  return TPort(Options, Result, Error).Run();
}

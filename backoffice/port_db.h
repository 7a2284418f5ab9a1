// Moving a depot's SQLite back office into a PostgreSQL database shared with other depots
// (tavelo_backoffice port-db). The source is read only; the target's schema is the servers' own
// (brought up to date by their migrations before the copy).
//
// Table by table, in batches of BatchRows source rows, each batch one transaction of the
// target that also moves the table's progress row (port_db_progress: depot, table, the last
// source key copied): an interrupted port is run again and continues after the last committed
// batch, never copying a row twice; a port run again later copies what the source gained since.
// - Catalogue tables (articles, invoices, invoice_lines, stock_control, recorded_invoices) are
//   shared by every depot: a row whose key the target holds already is left as it is.
// - Reports (article_scans, barcode_changes, lots with their lot_invoices, article_cip13, facts)
//   take the depot Depot. Ids are the target's (lot_invoices follow their lot). A fact the
//   target holds already under its (station, number) is not copied again; a CIP13 the depot
//   holds already is merged (first and last time, times added).
// At the end the counts are compared: every report table's rows of the depot against the
// source's; every catalogue key and every fact (station, number) of the source must be in the
// target.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr int64_t CONST_BO_PORT_BATCH_ROWS = 10000;

struct TBoPortOptions {
  std::string SourcePath;  // the SQLite file
  std::string Target;      // libpq connection string or URI
  std::string Depot;       // written into every report row moved
  int64_t BatchRows = CONST_BO_PORT_BATCH_ROWS;
  // Called with one line per table and per step worth saying.
  std::function<void(const std::string&)> Say;
  // Called before each batch's commit with the table and the batch's ordinal (from 1, per
  // run); false rolls that batch back and stops the port as an interruption would.
  std::function<bool(const std::string& Table, int64_t Batch)> BeforeCommit;
};

struct TBoPortCount {
  std::string Table;
  int64_t Source = 0;
  int64_t Target = 0;  // rows of the depot; catalogue and facts: source keys found in it
  bool Matches() const { return Source == Target; }
};

struct TBoPortResult {
  int64_t RowsCopied = 0;  // by this run
  std::vector<TBoPortCount> Counts;
  bool CountsMatch() const;
};

// Copies and checks. False with Error set when the port could not run to its end (the committed
// batches stay; run again to continue); true once it ran, Result then saying whether the counts
// match.
bool BoPortDb(const TBoPortOptions& Options, TBoPortResult& Result, std::string& Error);

// The tables a port moves, in their order.
const std::vector<std::string>& BoPortTables();

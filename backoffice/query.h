// Questions to the back office's database, asked from another process while the servers run:
// the database is opened read-only (SQLite: a WAL reader, it never takes a write lock and never
// makes the servers wait; PostgreSQL: read-only transactions), every value is a bound
// parameter. The same SQL serves both engines.
//   Status: counts of articles, invoices, scans and lot reports, and the last report received,
//   in all and per depot (every back office writing into one PostgreSQL database names its
//   depot; a SQLite file holds one, and '' for the rows stored before depots were named).
//   Recall: for a lot (and optionally the CIP13 it was reported with), every depot and invoice
//   it was recorded for, with the invoice's customer, the expiry and the time of the report.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TBoReadDb;

// One depot's part of the reports.
struct TBoDepotStatus {
  std::string Depot;  // '' for rows stored before depots were named
  int64_t Scans = 0;
  int64_t LotRecords = 0;
  std::string LastReport;  // as TBoStatusCounts's, of this depot's rows
  std::string LastReportWord;
};

struct TBoStatusCounts {
  int64_t Articles = 0;
  int64_t Invoices = 0;
  int64_t Scans = 0;       // "ARTICLESCAN" and "ARTICLESCANSTOCK" received
  int64_t LotRecords = 0;  // rows of "ADDLOTETPEREMPTION" stored (a fact sent again: once)
  int64_t Lots = 0;        // distinct lot and CIP13 pairs among them
  // The latest report: of the last one received of each kind, the latest by time.
  std::string LastReport;              // UTC "aaaa-mm-jj hh:mm:ss"; empty when none
  std::string LastReportWord;          // its command word
  std::vector<TBoDepotStatus> Depots;  // by name; a depot without any report is not listed
};

struct TBoRecallRow {
  std::string Lot;
  std::string Cip13;  // the code the lot was reported with
  std::string Designation;
  std::string Peremption;  // aaaa/mm/jj as reported
  std::string Facture;
  std::string Client;   // the customer's code; empty for an invoice the back office lacks
  std::string Societe;  // the customer's name; empty likewise
  std::string At;       // UTC "aaaa-mm-jj hh:mm:ss" of the report
  std::string Peer;     // the station that reported it, "address:port"
  std::string Depot;    // of the back office that stored the report ('' before depots)
};

class TBoQuery {
 public:
  TBoQuery();
  ~TBoQuery();
  TBoQuery(const TBoQuery&) = delete;
  TBoQuery& operator=(const TBoQuery&) = delete;

  // Opens an existing SQLite database file read-only. False with Error set (never creates a
  // file).
  bool Open(const std::string& Path);
  // Connects to a PostgreSQL database (libpq connection string or URI), read-only.
  bool OpenPostgres(const std::string& ConnInfo);
  const std::string& Error() const { return fError; }

  bool Status(TBoStatusCounts& Out);
  // Rows of lot Lot (exact match), reported with Cip13 when it is not empty, of every depot;
  // oldest report first (its time, then the order it was stored in), then by invoice number.
  // A report's every invoice gives one row.
  bool Recall(const std::string& Lot, const std::string& Cip13, std::vector<TBoRecallRow>& Out);

 private:
  bool Fail(const std::string& What);
  // After a connection: checks that it is a back office's database, notes its depot column.
  bool Check(const std::string& Name);
  std::unique_ptr<TBoReadDb> fDb;
  bool fHasDepot = false;  // schema 3 and later
  std::string fError;
};

// The rows as an aligned text table, control bytes shown as "?"; the depot first.
std::string BoRecallText(const std::vector<TBoRecallRow>& Rows);
// A depot as the text outputs show it: "-" for the rows stored before depots were named.
std::string BoDepotShown(const std::string& Depot);
// The rows as CSV (RFC 4180: comma separated, CRLF line ends, a header line, fields quoted
// when they hold a comma, a quote or a line end). A field that a spreadsheet would run as a
// formula (it begins with "=", "+", "-", "@", a tab or a carriage return) gets a "'" in front,
// as spreadsheets' own exporters write it. The depot is the last column (the columns before it
// are those of the files written before depots were named).
std::string BoRecallCsv(const std::vector<TBoRecallRow>& Rows);
// The rows as one JSON object {"rows": [{...}, ...]}, one member per field.
std::string BoRecallJson(const std::vector<TBoRecallRow>& Rows);
// A JSON string: quotes, backslashes and control bytes escaped; other bytes as they are.
std::string BoJsonString(const std::string& Text);

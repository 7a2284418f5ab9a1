// Questions to the back office's database, asked from another process while the servers run:
// the database is opened read-only (a WAL reader: it never takes a write lock and never makes
// the servers wait), every value is a bound parameter.
//   Status: counts of articles, invoices, scans and lot reports, and the last report received.
//   Recall: for a lot (and optionally the CIP13 it was reported with), every invoice it was
//   recorded for, with the invoice's customer, the expiry and the time of the report.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

struct TBoStatusCounts {
  int64_t Articles = 0;
  int64_t Invoices = 0;
  int64_t Scans = 0;       // "ARTICLESCAN" and "ARTICLESCANSTOCK" received
  int64_t LotRecords = 0;  // rows of "ADDLOTETPEREMPTION" stored (a fact sent again: once)
  int64_t Lots = 0;        // distinct lot and CIP13 pairs among them
  // The latest report: of the last one received of each kind, the latest by time.
  std::string LastReport;      // UTC "aaaa-mm-jj hh:mm:ss"; empty when none
  std::string LastReportWord;  // its command word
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
};

class TBoQuery {
 public:
  TBoQuery() = default;
  ~TBoQuery();
  TBoQuery(const TBoQuery&) = delete;
  TBoQuery& operator=(const TBoQuery&) = delete;

  // Opens an existing database file read-only. False with Error set (never creates a file).
  bool Open(const std::string& Path);
  const std::string& Error() const { return fError; }

  bool Status(TBoStatusCounts& Out);
  // Rows of lot Lot (exact match), reported with Cip13 when it is not empty; oldest report
  // first, then by invoice number. A report's every invoice gives one row.
  bool Recall(const std::string& Lot, const std::string& Cip13, std::vector<TBoRecallRow>& Out);

 private:
  bool Fail(const std::string& What);
  sqlite3* fDb = nullptr;
  std::string fError;
};

// The rows as an aligned text table, control bytes shown as "?".
std::string BoRecallText(const std::vector<TBoRecallRow>& Rows);
// The rows as CSV (RFC 4180: comma separated, CRLF line ends, a header line, fields quoted
// when they hold a comma, a quote or a line end). A field that a spreadsheet would run as a
// formula (it begins with "=", "+", "-", "@", a tab or a carriage return) gets a "'" in front,
// as spreadsheets' own exporters write it.
std::string BoRecallCsv(const std::vector<TBoRecallRow>& Rows);

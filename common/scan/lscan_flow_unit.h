// The scan flow of the station without its window: what an entry of the entry field is, what
// a product scan is judged on, what it shows, which reports it sends and in which order, the
// lot reports refused, and the teaching of a new barcode. Every input is a parameter (the
// entry, the decoder over the article grid, the followed and stock invoices, the last
// product, the clock's now) and every answer a value; the window turns the answers into
// widgets and datagrams, in the order they are given.
//   const TScanEntry e = ClassifyEntry(entry, *BCM, candidateCode);
//   if (e.Kind == TScanKind::Article) { const TPackFacts p = ReadPack(*BCM, e.Code, caseUnknown);
//     const TProductScanResult r = JudgeProductScan({...});  // lines, verdict, report }
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lbarcode_unit.h"
#include "lgestionutils_unit.h"
#include "lgs1_unit.h"
#include "lscan_keys_unit.h"
#include "lserver_status_unit.h"
#include "lverdict_unit.h"

// ---- what an entry is ----

// The entry field's text read as the scanner sent it.
struct TEntryReading {
  // The text to classify.
  std::string Entry;
  // A scan typed under Caps Lock whose letters' case could not be put back.
  bool CaseUnknown = false;
  // A scan typed under Caps Lock, its letters put back: the text as the field showed it ("":
  // nothing put back).
  std::string CaseRestoredFrom;
  // A scan typed by a scanner set to the other keyboard layout.
  std::optional<TLayoutMismatch> Mismatch;
  // Such a scan, read back in the scanner's layout: the text before ("" when not read back).
  std::string LayoutReadFrom;
  // Such a scan, not read back (the settings do not say so): nothing else is done with it.
  bool NotRead = false;
};

// Reads Shown, the field's text (not blank). Reading and Sent: what the case tracker said of
// it (TScanCase::Read). A scan (a barcode, or a text typed in the other layout) is read in
// the scanner's case; typed words stay as typed. A scan typed in the other layout is read
// back when ReadOtherLayout, its group separators' stand-ins told by Keys.
TEntryReading ReadEntry(const std::string& Shown, TScanCase::TReading Reading,
                        const std::string& Sent, const TBarCodeManager& Decoder,
                        bool ReadOtherLayout, const TScanKeys& Keys);

enum class TScanKind {
  Article,         // an article's code, barcode or DataMatrix (or a line shortcut to one)
  CIPNotInGrid,    // a valid CIP that no article of the grid has
  FactureBarcode,  // an invoice barcode ("," or "@", "000000", six digits)
  FactureNumber,   // an invoice number, typed with or without its "FA"
  UnknownNumber,   // digits that name nothing: kept for the teaching of a new barcode
  Designation,     // words sought in the designations
};

struct TScanEntry {
  TScanKind Kind = TScanKind::Designation;
  // The working code: the entry without its barcode mark, or the candidate's code a line
  // shortcut picked.
  std::string Code;
  // The invoice number to follow or unfollow (invoice kinds only).
  std::string Facture;
  // A one- or two-digit entry that picked a candidate of the last designation search.
  bool LineShortcut = false;
};

// The "Code" of a row of the last designation search's candidates (row 0 is the titles),
// nullopt beyond its last row.
using TCandidateCode = std::function<std::optional<std::string>(int32_t Row)>;

// What Entry (read in the scanner's case and layout, not blank) is. A one- or two-digit
// number picks the candidate of that row when its code is a CIP; three digits never do.
// Nothing is put in the decoder's history.
TScanEntry ClassifyEntry(const std::string& Entry, TBarCodeManager& Decoder,
                         const TCandidateCode& Candidate);

// ---- what the pack says ----

// What a product scan's DataMatrix says of its pack, read once, for its verdict, its expiry
// warning and its reports.
struct TPackFacts {
  bool DataMatrix = false;
  TDateTime Expiry = 0;  // 0: none read
  TGS1Doubt Doubt = TGS1Doubt::None;
  // Caps Lock turned the letters round and their case could not be put back.
  bool CaseUnknown = false;
  std::string CIP13;  // "" when the scan carries none
  std::string Lot;
  TGS1ElementStrings Fields;
};

// Reads the pack of a product scan Code (the working code); CaseUnknown as the entry field
// read it. Only the expiry's reading may trace (an impossible date).
TPackFacts ReadPack(const TBarCodeManager& Decoder, const std::string& Code, bool CaseUnknown);

// Why the lot (and maybe the expiry) of the pack was not read, in the operator's words; ""
// when it was read.
std::string LotNotReadReason(const TGS1ElementStrings& Fields);

// True when the lot was read but Caps Lock made its letters' case unknown: no lot is guessed.
bool CapsLockRefusesLot(const TPackFacts& Pack);

// Whether a message may take the place of the expiry warning: an expired pack's warning,
// shown, stays.
bool MayReplaceExpiryWarning(bool WarningShown, TDateTime Expiry, TDateTime Now);

// The expiry warning of a product scan: none for no date or one at least
// CONST_PEREMPTION_MINIMALE_ACCEPTEE days away; else "PÉRIMÉ depuis le " or "Peremption "
// before the date.
inline constexpr int32_t CONST_PEREMPTION_MINIMALE_ACCEPTEE = 180;
struct TExpiryWarning {
  bool Shown = false;
  std::string Prefix;
};
TExpiryWarning ExpiryWarning(TDateTime Expiry, TDateTime Now);

// ---- what a product scan shows and sends ----

// A datagram to a server: its command word and its text, journaled as a report.
struct TScanReport {
  TServer Server = TServer::Articles;
  std::string Word;
  std::string Text;
  bool operator==(const TScanReport&) const = default;
};

// A line of the results grid under an article: an invoice line that wants it (or a stock
// invoice's line that lists it).
struct TResultLine {
  int32_t Quantite = 0;
  std::string Client;
  std::string Facture;
  bool Stock = false;
  // The text of the grid's row: "quantity;client;invoice".
  std::string RowText() const;
  bool operator==(const TResultLine&) const = default;
};

struct TProductScan {
  std::string CIP;          // the article code scanned
  int32_t ArticleRows = 0;  // rows of the article grid whose code begins with CIP
  const TMyList<TFacture>* Followed = nullptr;
  const TMyList<TFacture>* Stock = nullptr;
  std::string LastCIP;  // the article of the product scan before ("" for none)
  TPackFacts Pack;      // empty for a scan that is no DataMatrix
  TDateTime Now = 0;
};

struct TProductScanResult {
  // One article found: its labels and its separator and designation lines come first.
  bool ShowArticle = false;
  // The lines after it, in order: every followed invoice's line of the article; then, unless
  // it is wanted and no repeat, every stock invoice's line of it.
  std::vector<TResultLine> Lines;
  bool Wanted = false;
  // Not wanted, or a repeat: the last row is marked bad before the verdict is shown.
  bool MarkedBadFirst = false;
  TVerdictMark Verdict;
  // The last product from now on.
  std::string LastCIP;
  // ARTICLESCAN when wanted, else ARTICLESCANSTOCK, with the article code.
  TScanReport Report;
  // The followed invoices that want it, ";"-separated, in order.
  std::string Concerned;
};

TProductScanResult JudgeProductScan(const TProductScan& Scan);

// The report of a CIP13 read on a pack: "code;cip13".
TScanReport CIP13Report(const std::string& Code, const std::string& CIP13);

// The lot and expiry report of a pack wanted by the invoices Concerned, or why it is not
// sent. No report and no refusal when no invoice wants it.
struct TLotReport {
  std::optional<TScanReport> Report;
  std::string Refusal;  // "" unless a wanted pack's lot is refused
};
TLotReport LotReport(const std::string& CIP13, const std::string& Designation,
                     const std::string& Lot, TDateTime Expiry, const std::string& Concerned,
                     TDateTime Now);

// The words of a designation search: the entry's words, in capitals.
std::vector<std::string> DesignationWords(const std::string& Code);

// ---- the teaching of a new barcode ----

// Four inputs in a row teach the article grid a barcode: an unknown number, a known
// article, the same unknown number, the same article. Each Enter is told to Step.
class TBarcodeTeaching {
 public:
  enum class TStep { Known, Unknown, Other };
  struct TOutcome {
    // Unknown, known, the same unknown: the window asks for the known code once more.
    bool AskKnownAgain = false;
    // The four inputs are complete: the barcode to attach to the article of the last input.
    std::string NewBarcode;
  };
  // Code: the Enter's working code. History and Unknown: the decoder's history and its
  // unknown texts, after that Enter.
  TOutcome Step(const std::string& Code, TStep Step, const TStringList& History,
                const TStringList& Unknown);
  // A teaching done: the next one starts afresh.
  void Clear() { fInputs.clear(); }

 private:
  struct TInput {
    std::string Code;
    bool Unknown = false;  // unrecognised while the article list was loaded
    bool Known = false;    // an article's code
  };
  // The last four inputs, each the Enter right after the one before.
  std::vector<TInput> fInputs;
};

// ---- the diagnostic series ----

// The entries of the hidden "Test Pharmacies" button: the invoice barcodes of FA37160 to
// FA37180, in order.
inline constexpr int32_t CONST_TEST_PHARMACIES_FIRST = 37160;
inline constexpr int32_t CONST_TEST_PHARMACIES_LAST = 37180;
std::vector<std::string> TestPharmaciesEntries();
// The entries of the hidden "Test CIP" button, in order: product codes, barcodes and
// DataMatrix of every shape, one of them twice in a row.
std::vector<std::string> TestCIPEntries();

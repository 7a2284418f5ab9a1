// The barcode decoder: turns the text of a scan (without the scanner's prefix) into the
// station's notions. It looks article codes up in the article grid (columns "code" and
// "code-barre", read only, not owned), recognises invoice barcodes ("000000" + six digits,
// the first not 0), reads the fixed GS1 DataMatrix layout of drug packs
// (01 + 14-digit product number, 17 + YYMMDD expiry, 10 + lot) as GS1 element strings, with
// every other application identifier, lost separators and refused fields (lgs1_unit), and keeps
// the scan history and the sorted list of unrecognised barcodes used to teach new codes.
// Every input is accepted: a text that fits no shape gives "", false or the date 0.
#pragma once
#include <cstdint>
#include <string>

#include "lbase_unit.h"
#include "lgs1_unit.h"
#include "lstring_manager_unit.h"

class TMyStringGrid;

// The two characters the scanner sends in front of every scan.
inline constexpr const char* CONST_BARCODEDOUCHETTE_AUTHORIZED_PREFIX = "@,";
// Oldest history entries beyond this count are dropped (teaching reads the last four).
inline constexpr int32_t CONST_HISTORIQUE_MAX_ENTRIES = 1000;

class TBarCodeManager : public TObject {
 public:
  // ArticlesStrGrd: the article grid, read only; may be null (then nothing is found).
  explicit TBarCodeManager(TMyStringGrid* ArticlesStrGrd);
  ~TBarCodeManager() override;
  TBarCodeManager(const TBarCodeManager&) = delete;
  TBarCodeManager& operator=(const TBarCodeManager&) = delete;

  // At least 7 characters, the first being "@" or ",".
  bool IsABarcode(const std::string& aBarCode) const;
  // GetCIPCode(aBarCode, false) is not empty; history untouched.
  bool IsACIP(const std::string& aBarCode);
  // The article code the text stands for, or "". With PutInHistory: an unrecognised
  // text joins CodesBarresInconnus (once) when the article list is loaded, a recognised one
  // leaves it for good, and the text is appended to the history unless it equals the last
  // entry.
  std::string GetCIPCode(const std::string& aBarCode, bool PutInHistory);
  // "000000" followed by six digits, the first not 0.
  bool IsAFactureCode(const std::string& aBarCode) const;
  // Positions 7 to 11 of an invoice barcode (put "FA" in front for the number), else "".
  std::string GetFactureCode(const std::string& aBarCode) const;
  // The DataMatrix expiry date (day 00 = last day of the month; a two-digit year in the
  // century around the current year), 0 for none, for an impossible date (traced as a
  // warning, no box) or when it cannot be read for sure.
  TDateTime GetPeremption(const std::string& aBarCode) const;
  // The 13-character CIP13 of a DataMatrix (fixed layout beginning "010340", or the product
  // number of GS1 element strings), else "".
  std::string GetCIP13(const std::string& aBarCode) const;
  // The DataMatrix lot (AI 10), else "" (also when it cannot be read for sure, or is refused).
  std::string GetLot(const std::string& aBarCode) const;
  // The serial number (AI 21) of GS1 element strings, else "".
  std::string GetSerial(const std::string& aBarCode) const;
  // Why the lot, expiry and serial of a DataMatrix were not read (None: read, or no such
  // text). The CIP13 and the article code are still answered.
  TGS1Doubt LotDoubt(const std::string& aBarCode) const;
  // True when the text is read as GS1 element strings (a drug pack's DataMatrix).
  bool IsADataMatrix(const std::string& aBarCode) const;
  // Everything the GS1 reading of the text gives (empty, no doubt, for another shape).
  TGS1ElementStrings GS1Fields(const std::string& aBarCode) const;

  TMyStringGrid* fArticlesStringGrid = nullptr;
  // Texts decoded with history recording on, oldest first; never twice in a row.
  TStringList HistoriqueCodesBarres;
  // Texts that matched no article while the article list was loaded, and none since:
  // sorted, exact (case-sensitive), each once. Only these can be taught.
  TStringList CodesBarresInconnus;
  // Whether the article list has arrived: before, no text is unrecognised for teaching, it is
  // only not found yet. The window sets it when the list arrives.
  bool ArticlesLoaded = false;

 private:
  // Code when a row's "code" equals it, else OrCode when a row's "code" equals that, else "".
  // An empty text is not sought.
  std::string FindCode(const std::string& Code, const std::string& OrCode);
  // The "code" cell of the one row whose "code-barre" contains aBarCode, else "".
  std::string FindByBarcodeCell(const std::string& aBarCode);
};

// The decoder of the station, over its article grid. Null until the main window creates
// it; the window owns it.
extern TBarCodeManager* BCM;

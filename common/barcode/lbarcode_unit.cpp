#include "lbarcode_unit.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>
#include <vector>

#include "lclock_unit.h"
#include "lmystringgrid_unit.h"
#include "lregex_unit.h"
#include "ltrace_unit.h"
#include "ltypes_unit.h"

TBarCodeManager* BCM = nullptr;

namespace {

constexpr const char* kColCode = "code";
constexpr const char* kColCodeBarre = "code-barre";

// Bytes From..To (1-based, both included) of S, clipped to the text.
std::string Copy(const std::string& S, size_t From, size_t To) {
  if (From < 1) From = 1;
  if (To > S.size()) To = S.size();
  if (From > To) return {};
  return S.substr(From - 1, To - From + 1);
}

bool StartsWith(const std::string& S, const char* Prefix) {
  return S.rfind(Prefix, 0) == 0;
}

// How the decoder reads a text: GS1 element strings (a symbology identifier, a separator, or
// more than 20 characters beginning with a product number or an expiry, the fixed layout
// included), or any other shape (read at the fixed places).
enum class TLayout { Other, Elements };

struct TReading {
  TLayout Layout = TLayout::Other;
  TGS1ElementStrings Fields;  // Elements: what was read
};

// The current year, which places the two-digit years of GS1 dates.
int CurrentYear() {
  using namespace std::chrono;
  const auto days = static_cast<int>(std::floor(Clock().Now()));
  const year_month_day ymd{sys_days(year(1899) / December / day(30)) + std::chrono::days(days)};
  return static_cast<int>(ymd.year());
}

// The drug packs' fixed layout: "01" and 14 digits, "17" and YYMMDD, "10" and a lot to the end.
constexpr size_t kFixedLotFrom = 26;  // 0-based start of the lot

// A text in the fixed layout, with no separator, whose lot part could also be read as a shorter
// lot followed by other fields, is still the fixed layout's: its lot runs to the end. Only a
// reading that hides a serial number (AI 21) in the lot makes it doubtful, for that is how a
// serialised pack whose separator was lost looks; a lot like "81303" (which could end with a
// count, AI 30) is a plain pack's lot.
void KeepFixedLayoutLot(const std::string& S, TGS1ElementStrings& Fields) {
  const std::string_view text(S);
  if (S.size() <= kFixedLotFrom || S.size() - kFixedLotFrom > CONST_GS1_VARIABLE_FIELD_MAX ||
      text.substr(0, 2) != "01" || !AllDigits(text.substr(2, 14)) || text.substr(16, 2) != "17" ||
      !AllDigits(text.substr(18, 6)) || text.substr(24, 2) != "10")
    return;
  const std::string_view lot = text.substr(kFixedLotFrom);
  for (char c : lot)
    if (!GS1AllowsInLot(c)) return;
  if (!GS1LotCarriable(lot) || !GS1DateValid(text.substr(18, 6), CurrentYear(), true)) return;
  for (size_t at = 1; at + 2 < lot.size(); ++at)
    if (lot.substr(at, 2) == "21" && GS1CountReadings(lot.substr(at), CurrentYear()) > 0) return;
  Fields.ProductNumber = std::string(text.substr(2, 14));
  Fields.Expiry = std::string(text.substr(18, 6));
  Fields.Lot = std::string(lot);
  Fields.Serial.clear();
  Fields.Doubt = TGS1Doubt::None;
}

TReading Read(const std::string& S) {
  TReading r;
  if (const size_t prefix = GS1SymbologyPrefixLength(S); prefix > 0) {
    // The identifier says how the scanner read the symbol, not how the pack is laid out:
    // the text after it is read as the same text without it would be.
    const std::string rest = S.substr(prefix);
    r.Layout = TLayout::Elements;
    r.Fields = ReadGS1ElementStrings(rest, CurrentYear());
    if (rest.find(CONST_GS1_GROUP_SEPARATOR) == std::string::npos &&
        r.Fields.Doubt == TGS1Doubt::SeparatorLost)
      KeepFixedLayoutLot(rest, r.Fields);
    return r;
  }
  const std::string_view text(S);
  // A separator makes element strings of a text that begins with an AI (separators first).
  const size_t first = S.find_first_not_of(CONST_GS1_GROUP_SEPARATOR);
  const bool separated = S.find(CONST_GS1_GROUP_SEPARATOR) != std::string::npos &&
                         (first == std::string::npos || GS1FindAI(text.substr(first)).Digits > 0);
  if (separated || (S.size() > 20 && ((StartsWith(S, "01") && AllDigits(text.substr(2, 14))) ||
                                      (StartsWith(S, "17") && AllDigits(text.substr(2, 6)))))) {
    r.Layout = TLayout::Elements;
    r.Fields = ReadGS1ElementStrings(S, CurrentYear());
    if (!separated && r.Fields.Doubt == TGS1Doubt::SeparatorLost) KeepFixedLayoutLot(S, r.Fields);
  }
  return r;
}

// The date of a GS1 YYMMDD (day 00: the month's last day), 0 when it is none.
TDateTime GS1Date(const std::string& YYMMDD) {
  if (!GS1DateValid(YYMMDD, CurrentYear(), true)) return 0;
  using namespace std::chrono;
  const int y = GS1FullYear(std::stoi(YYMMDD.substr(0, 2)), CurrentYear());
  const auto m = static_cast<unsigned>(std::stoi(YYMMDD.substr(2, 2)));
  const auto d = static_cast<unsigned>(std::stoi(YYMMDD.substr(4, 2)));
  const year_month ym = year(y) / month(m);
  const sys_days date = d == 0 ? sys_days(ym / last) : sys_days(ym / day(d));
  return static_cast<double>((date - sys_days(year(1899) / December / day(30))).count());
}

}  // namespace

TBarCodeManager::TBarCodeManager(TMyStringGrid* ArticlesStrGrd)
    : fArticlesStringGrid(ArticlesStrGrd),
      HistoriqueCodesBarres(false, TDuplicates::dupAccept),
      CodesBarresInconnus(true, TDuplicates::dupIgnore) {
  // Barcodes differ by case: "abc" and "ABC" are two codes.
  CodesBarresInconnus.CaseSensitive = true;
  HistoriqueCodesBarres.CaseSensitive = true;
}

TBarCodeManager::~TBarCodeManager() {
  if (BCM == this) BCM = nullptr;
}

bool TBarCodeManager::IsABarcode(const std::string& aBarCode) const {
  return aBarCode.size() >= 7 && (aBarCode[0] == '@' || aBarCode[0] == ',');
}

bool TBarCodeManager::IsACIP(const std::string& aBarCode) {
  return !GetCIPCode(aBarCode, false).empty();
}

std::string TBarCodeManager::FindCode(const std::string& Code, const std::string& OrCode) {
  if (!fArticlesStringGrid || (Code.empty() && OrCode.empty())) return {};
  const int32_t col = fArticlesStringGrid->GetColIndex(kColCode);
  if (col < 0) return {};
  // The first row equal to Code wins; else the first row equal to OrCode. The grid answers
  // as its walk from the top would (from an index once the grid is searched again unchanged).
  if (!Code.empty() && fArticlesStringGrid->FirstRowEqual(col, Code) >= 0) return Code;
  if (!OrCode.empty() && fArticlesStringGrid->FirstRowEqual(col, OrCode) >= 0) return OrCode;
  return {};
}

std::string TBarCodeManager::FindByBarcodeCell(const std::string& aBarCode) {
  // An empty text is contained in no cell.
  if (!fArticlesStringGrid || aBarCode.empty()) return {};
  // Only the "code-barre" column: a missing column is reported (by GetColIndex), not replaced
  // by a search of every column (a designation could then pass for a barcode).
  const int32_t col = fArticlesStringGrid->GetColIndex(kColCodeBarre);
  if (col < 0) return {};
  // A barcode of several rows names none of them: two rows are enough to know.
  const std::vector<int32_t> rows = fArticlesStringGrid->RowsContaining(col, aBarCode, 2);
  if (rows.size() != 1) return {};
  return fArticlesStringGrid->GetCellFromColName(kColCode, rows.front());
}

std::string TBarCodeManager::GetCIPCode(const std::string& aBarCode, bool PutInHistory) {
  const size_t n = aBarCode.size();
  const TReading reading = Read(aBarCode);
  // The exact searches of the "code" column: the whole text (7 or 13 characters), else the
  // article code that the shape carries at its fixed place, or that the CIP13 of GS1
  // element strings carries.
  const bool elements = reading.Layout == TLayout::Elements;
  const std::string whole = (!elements && (n == 7 || n == 13)) ? aBarCode : std::string();
  std::string inner;
  if (elements)
    inner = Copy(GS1CIP13(reading.Fields.ProductNumber), 6, 12);
  else if (n == 13 && StartsWith(aBarCode, "340"))
    inner = Copy(aBarCode, 6, 12);
  else if (n == 16)
    inner = Copy(aBarCode, 2, 8);
  else if (n == 20)
    inner = Copy(aBarCode, 6, 12);
  else if (n > 20 && StartsWith(aBarCode, "010340"))
    inner = Copy(aBarCode, 9, 15);
  std::string result = FindCode(whole, inner);
  if (result.empty()) result = FindByBarcodeCell(aBarCode);

  if (PutInHistory) {
    if (result.empty() && ArticlesLoaded) {
      CodesBarresInconnus.Add(aBarCode);
    } else if (!result.empty()) {
      // Recognised now: whatever it was before, it is a known code and never taught.
      if (const int32_t u = CodesBarresInconnus.IndexOf(aBarCode); u >= 0)
        CodesBarresInconnus.Delete(u);
    }
    const int32_t count = HistoriqueCodesBarres.Count();
    if (count == 0 || HistoriqueCodesBarres.Get(count - 1) != aBarCode) {
      HistoriqueCodesBarres.Add(aBarCode);
      if (HistoriqueCodesBarres.Count() > CONST_HISTORIQUE_MAX_ENTRIES)
        HistoriqueCodesBarres.Delete(0);
    }
  }
  return result;
}

bool TBarCodeManager::IsAFactureCode(const std::string& aBarCode) const {
  return RegexMatches("^0{6}[1-9][0-9]{5}$", aBarCode);
}

std::string TBarCodeManager::GetFactureCode(const std::string& aBarCode) const {
  return IsAFactureCode(aBarCode) ? Copy(aBarCode, 7, 11) : std::string();
}

TDateTime TBarCodeManager::GetPeremption(const std::string& aBarCode) const {
  const TReading reading = Read(aBarCode);
  if (reading.Layout == TLayout::Elements) {
    if (!reading.Fields.RefusedExpiry.empty())
      M->Warning("TBarCodeManager.GetPeremption:Date impossible : ", reading.Fields.RefusedExpiry);
    return reading.Fields.Expiry.empty() ? 0 : GS1Date(reading.Fields.Expiry);
  }
  // Another shape: the six characters at positions 19 to 24 when 17 and 18 read "17".
  if (aBarCode.size() <= 16 || Copy(aBarCode, 17, 18) != "17") return 0;
  const std::string yymmdd = Copy(aBarCode, 19, 24);
  const TDateTime date = GS1Date(yymmdd);
  // An impossible date is refused without a box: the scanner keeps the keyboard.
  if (date == 0) M->Warning("TBarCodeManager.GetPeremption:Date impossible : ", yymmdd);
  return date;
}

std::string TBarCodeManager::GetCIP13(const std::string& aBarCode) const {
  const TReading reading = Read(aBarCode);
  if (reading.Layout == TLayout::Elements) return GS1CIP13(reading.Fields.ProductNumber);
  if (aBarCode.size() > 16 && StartsWith(aBarCode, "010340")) return Copy(aBarCode, 4, 16);
  return {};
}

std::string TBarCodeManager::GetLot(const std::string& aBarCode) const {
  const TReading reading = Read(aBarCode);
  // Another shape is no drug pack's code: what stands at the lot's place is no lot.
  return reading.Layout == TLayout::Elements ? reading.Fields.Lot : std::string();
}

std::string TBarCodeManager::GetSerial(const std::string& aBarCode) const {
  const TReading reading = Read(aBarCode);
  return reading.Layout == TLayout::Elements ? reading.Fields.Serial : std::string();
}

TGS1Doubt TBarCodeManager::LotDoubt(const std::string& aBarCode) const {
  return Read(aBarCode).Fields.Doubt;
}

bool TBarCodeManager::IsADataMatrix(const std::string& aBarCode) const {
  return Read(aBarCode).Layout == TLayout::Elements;
}

TGS1ElementStrings TBarCodeManager::GS1Fields(const std::string& aBarCode) const {
  return Read(aBarCode).Fields;
}

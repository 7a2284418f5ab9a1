// The value rules (CheckType) and their reference tables.
#include <charconv>
#include <memory>

#include "ldatabase_unit.h"
#include "lregex_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

// Colour constraints store these values: they must never move.
static_assert(tsCountryName == 35 && tsPaysWithFCFA == 39 && tsClientCode == 40 &&
              tsPsychotrope == 51 && tsStupefiant == 52 && tsFactureNumber == 56 &&
              tsSocieteName == 68 && tsSpecificColorByExternalFunction == 78 &&
              tsPrixCorrect == 82 && CONST_NB_TYPES_SIMPLES == tsPrixCorrect + 1);

// Set only by OpenTable, pointing into gTables; reset to null by ReleaseValueRuleTables and by the
// destructor of gTables, so null means "open on next use".
TMyDatabase* GlobDBPays = nullptr;
TMyDatabase* GlobDBPaysWithFCFA = nullptr;
TMyDatabase* GlobDBPsychotropes = nullptr;
TMyDatabase* GlobDBStupefiants = nullptr;

namespace {
// Owners of the reference tables; the globals above point into them. At program end the
// owners may be destroyed before SM, whose release hook then must not free them again.
struct TValueRuleTables {
  // Resetting an owner frees its table; the globals must be cleared at the same time or they would
  // point to freed memory.
  std::unique_ptr<TMyDatabase> pays, paysWithFCFA, psychotropes, stupefiants;
  ~TValueRuleTables();
};
// Trivially destructible, so it can still be read after the owners are gone.
bool gTablesDestroyed = false;
// Static object: its destructor runs at program end, possibly after or before SM's release hook,
// which is why gTablesDestroyed exists.
TValueRuleTables gTables;

// Runs before the unique_ptr members are destroyed, so the globals are cleared while the tables
// still exist. Afterwards OpenTable opens nothing and TableHolds answers false.
TValueRuleTables::~TValueRuleTables() {
  GlobDBPays = GlobDBPaysWithFCFA = GlobDBPsychotropes = GlobDBStupefiants = nullptr;
  gTablesDestroyed = true;
}

// Opens the table on first use and keeps it until SM is released; none once the program
// has released its tables for good.
TMyDatabase* OpenTable(std::unique_ptr<TMyDatabase>& owner, TMyDatabase*& global,
                       const char* fileName) {
  if (!global && !gTablesDestroyed) {
    owner = std::make_unique<TMyDatabase>(fileName);
    global = owner.get();
    // Registered at every opening, so a table reopened after ReleaseValueRuleTables is again
    // released with SM.
    TStringManager::AddReleaseHook(&ReleaseValueRuleTables);
  }
  return global;
}

// True when a row's field equals v, ASCII letters of v upper-cased. The value is
// matched literally: a typed value never acts as a pattern.
bool TableHolds(TMyDatabase* table, const char* field, const std::string& v) {
  // No table, for example after program-end release, means no match.
  if (!table) return false;
  std::string upper = v;
  // Only ASCII letters are raised: "france" becomes "FRANCE", accented bytes stay as they are, so
  // a table field must hold the upper-case form to match.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // Anchored at both ends, so the whole field must equal the value: "FRANCE" does not match
  // "FRANCE METROPOLITAINE". The escape keeps a "." in the value from matching any byte.
  table->Query(field, "^" + RegexEscape(upper) + "$", QMREGEXP);
  return table->QueryGetResultCount() >= 1;
}

// Bytes allowed in an article designation.
const std::string& DesignationCharacters() {
  // Built once, on the first call. It has no lower-case letters, so a designation must be written
  // in capitals; "-" appears in two sets, which changes nothing for membership.
  static const std::string set = std::string(CONST_LETTRES_MAJUSCULES) +
                                 CONST_PONCTUATION_PHARMACIE_CONTACT_ARTICLE + CONST_CHIFFRES +
                                 CONST_PONCTUATION_SPECIAL_ARTICLE;
  return set;
}
// Counted in bytes, as the other text operations are.
constexpr size_t kDesignationMaxSize = 53;
}  // namespace

// The globals are cleared first and unconditionally, so the next check reopens from the file even
// when the owners are already gone.
void ReleaseValueRuleTables() {
  GlobDBPays = GlobDBPaysWithFCFA = GlobDBPsychotropes = GlobDBStupefiants = nullptr;
  // After gTables is destroyed, its unique_ptrs no longer exist and must not be reset.
  if (gTablesDestroyed) return;
  gTables.pays.reset();
  gTables.paysWithFCFA.reset();
  gTables.psychotropes.reset();
  gTables.stupefiants.reset();
}

bool TStringManager::TryStrToInt32(const std::string& ST, int32_t& Value) const {
  // Set to 0 first, so every false answer also leaves 0.
  Value = 0;
  if (!IsAInteger(ST)) return false;
  int32_t v = 0;
  // IsAInteger accepts the form, but from_chars refuses a value beyond 32 bits ("3000000000" gives
  // result_out_of_range), and that becomes false without any report.
  const auto [end, ec] = std::from_chars(ST.data(), ST.data() + ST.size(), v);
  if (ec != std::errc() || end != ST.data() + ST.size()) return false;
  Value = v;
  return true;
}

bool TStringManager::CheckType(const std::string& aStr, TTypesSimples aType) const {
  // Trimming makes "  12 " an integer and "   " empty for every rule.
  const std::string v = MonTrim(aStr, ' ');
  const bool empty = v.empty();
  // Compound rules re-enter CheckType with the trimmed text, so trimming a second time changes
  // nothing.
  auto is = [&](TTypesSimples t) { return CheckType(v, t); };
  int32_t n = 0;
  // One line per rule: the table reads as the list of rules.
  // clang-format off
  switch (aType) {
    case tsUndefined: return false;
    case tsEmpty: return empty;
    case tsNotEmpty: return !empty;
    // Like tsString, true for any text, the empty one included.
    case tsDefault: return true;
    case tsInteger: return IsAInteger(v);
    case tsNotInteger: return !IsAInteger(v);
    case tsReal: return IsAReal(v);
    case tsNotReal: return !IsAReal(v);
    case tsBoolean: return IsABoolean(v);
    case tsString: return true;
    // An integer text beyond 32 bits counts as no integer, as for MyStrToInt.
    case tsPositiveInteger: return TryStrToInt32(v, n) && n >= 0;
    case tsStrictlyPositiveInteger: return TryStrToInt32(v, n) && n > 0;
    // Includes 0: "0" is a negative integer here, as it is for tsNegativeReal.
    case tsNegativeInteger: return TryStrToInt32(v, n) && n <= 0;
    // Uses IsAInteger, so "99999999999" passes here but fails tsNegativeIntegerOrEmpty, which goes
    // through TryStrToInt32.
    case tsIntegerOrEmpty: return IsAInteger(v) || empty;
    case tsIntegerSerie: return IsAIntegerSerie(v);
    case tsNotIntegerSerie: return !IsAIntegerSerie(v);
    case tsNotIntegerNotEmpty: return is(tsNotInteger) && is(tsNotEmpty);
    case tsNegativeIntegerOrEmpty: return is(tsNegativeInteger) || is(tsEmpty);
    // MyStrToFloat runs only after IsAReal has passed, so these rules never trigger its error
    // report.
    case tsPositiveReal: return IsAReal(v) && MyStrToFloat(v) >= 0;
    case tsPositiveRealOrEmpty: return is(tsEmpty) || is(tsPositiveReal);
    case tsStrictlyPositiveReal: return IsAReal(v) && MyStrToFloat(v) > 0;
    case tsPseudoReal:
      // A number being typed, such as "12,", holds too.
      return IsAReal(v) ||
             (!empty && v.back() == GetDecimalSeparator() && IsAInteger(v.substr(0, v.size() - 1)));
    case tsPseudoRealOrEmpty: return is(tsPseudoReal) || empty;
    case tsRealBetterThanOne: return IsAReal(v) && MyStrToFloat(v) >= 1;
    case tsNegativeReal: return IsAReal(v) && MyStrToFloat(v) <= 0;
    case tsStrictlyNegativeReal: return IsAReal(v) && MyStrToFloat(v) < 0;
    // Only the exact text "0": "00" and "0,0" are not zero for these two rules; tsNotZero accepts
    // the empty text.
    case tsZeroOrEmpty: return v == "0" || empty;
    case tsNotZero: return v != "0";
    case tsNegativeRealOrNotReal: return is(tsNegativeReal) || is(tsNotReal);
    // Also true for text that is not a real, such as "abc".
    case tsRealNotBetterThanOne: return !is(tsRealBetterThanOne);
    case tsPhoneNumberOrEmpty: return IsATelephoneNumber(v) || empty;
    case tsNotPhoneNumber: return !IsATelephoneNumber(v);
    case tsNotPhoneNumberNotEmpty: return !IsATelephoneNumber(v) && is(tsNotEmpty);
    case tsEmailOrEmpty: return IsAnEmailAddress(v) || empty;
    case tsNotEmailNotEmpty: return !IsAnEmailAddress(v) && is(tsNotEmpty);
    case tsCountryName:
      // The first country check opens the table and registers its release.
      return TableHolds(OpenTable(gTables.pays, GlobDBPays, CONST_FICHIER_LISTE_PAYS), "Nom Pays", v);
    case tsCountryNameOrEmpty: return is(tsCountryName) || is(tsEmpty);
    // True only for a non-empty text that is not a country name.
    case tsNotCountryNameNotEmpty: return !is(tsCountryNameOrEmpty);
    case tsNotCountryName: return !is(tsCountryName);
    case tsPaysWithFCFA:
      return TableHolds(
          OpenTable(gTables.paysWithFCFA, GlobDBPaysWithFCFA, CONST_FICHIER_LISTE_PAYS_WITHFCFA),
          "Nom Pays", v);
    // Exactly four bytes that form an integer serie.
    case tsClientCode: return IsAIntegerSerie(v) && v.size() == 4;
    case tsNotClientCode: return !is(tsClientCode);
    case tsNotClientCodeNotEmpty: return !is(tsClientCode) && is(tsNotEmpty);
    case tsClientCodeOrEmpty: return is(tsClientCode) || is(tsEmpty);
    case tsDate: return IsADate(v);
    case tsNotDate: return !IsADate(v);
    case tsCIP: return IsACIP(v);
    case tsNotCIP: return !IsACIP(v);
    // The psychotrope table is opened only when the text is a CIP, thanks to short-circuiting.
    case tsCIPNotPsy: return is(tsCIP) && !is(tsPsychotrope);
    case tsNotCIPNotEmpty: return !is(tsCIP) && is(tsNotEmpty);
    case tsNotCIPOrPsy: return !is(tsCIP) || is(tsPsychotrope);
    case tsPsychotrope:
      return TableHolds(
          OpenTable(gTables.psychotropes, GlobDBPsychotropes, CONST_FICHIER_LISTE_PSYCHOTROPES), "Cip", v);
    case tsStupefiant:
      return TableHolds(OpenTable(gTables.stupefiants, GlobDBStupefiants, CONST_FICHIER_LISTE_STUPEFIANTS),
                        "Cip", v);
    case tsStupefiantOrEmpty: return is(tsStupefiant) || is(tsEmpty);
    // A psychotrope CIP passes even though it is a CIP.
    case tsNotCIPNotEmptyOrPsy: return (!is(tsCIP) && !is(tsEmpty)) || is(tsPsychotrope);
    // The first byte is read only after the CIP test has passed; a CIP starting with "3" is not
    // para.
    case tsPara: return is(tsCIP) && v[0] != '3';
    case tsFactureNumber: return IsAFactureNumber(v);
    case tsFactureAllTypesNumber:
      return IsAFactureNumber(v) || IsAFactureFANumber(v) || IsAFactureScissionNumber(v);
    case tsFactureFANumber: return IsAFactureFANumber(v);
    case tsFactureScissionNumber: return IsAFactureScissionNumber(v);
    case tsFactureFANumberOrFactureScissionNumber:
      return is(tsFactureFANumber) || is(tsFactureScissionNumber);
    case tsNotFactureNumberAtAllOrEmpty:
      return !is(tsFactureNumber) && !is(tsFactureFANumber) && !is(tsFactureScissionNumber);
    case tsNotFactureNumberNotEmpty: return !is(tsFactureNumber) && is(tsNotEmpty);
    case tsDevisNumber: return IsADevisNumber(v);
    case tsNotDevisNumberNotEmpty: return !is(tsDevisNumber) && is(tsNotEmpty);
    case tsDevisDENumber: return IsADevisDENumber(v);
    case tsAvoirNumber: return IsAAvoirNumber(v);
    case tsNotAvoirNumberNotEmpty: return !is(tsAvoirNumber) && is(tsNotEmpty);
    case tsSocieteName: return IsACorrectSocieteName(v);
    case tsNotSocieteName: return !IsACorrectSocieteName(v);
    case tsNotSocieteNameNotEmpty: return !IsACorrectSocieteName(v) && is(tsNotEmpty);
    case tsContactName: return IsACorrectContactName(v);
    case tsNotContactName: return !IsACorrectContactName(v);
    case tsNotContactNameOrEmpty: return !IsACorrectContactName(v) || is(tsEmpty);
    case tsIdCEE: return IsACorrectIdCEE(v);
    case tsIdCEEOrEmpty: return IsACorrectIdCEE(v) || is(tsEmpty);
    case tsNotIdCEE: return !IsACorrectIdCEE(v);
    case tsNotIdCEENotEmpty: return !IsACorrectIdCEE(v) && !is(tsEmpty);
    case tsSpecificColorByExternalFunction:
      // The grid applies these constraints itself, through the constraint's function.
      M->Mess("TMyStringGrid.CheckType: Analyse de ce type pas encore implémentée");
      return false;
    case tsEcheance: return IsAEcheance(v);
    // Only the length counts: any text of 13 bytes passes.
    case tsBarcode: return v.size() == 13;
    case tsDesignationCorrecte:
      // "DOLIPRANE 500MG" passes; "Doliprane" fails because the filter drops its lower-case bytes
      // and the result then differs from v.
      return !empty && v.size() <= kDesignationMaxSize &&
             FilterOutCharacters(v, DesignationCharacters()) == v &&
             v.find("  ") == std::string::npos && v.front() != ' ' && v.back() != ' ';
    case tsPrixCorrect:
      // A price is written with "," and at most two decimals.
      return !empty && IsAReal(v) && is(tsStrictlyPositiveReal) &&
             v.find('.') == std::string::npos && FormatRealString(v, ',', 2) == v;
  }
  // clang-format on
  return false;
}

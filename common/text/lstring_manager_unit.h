// TStringManager and its global SM: the one stateless text utility of the station.
// - Delimited fields: a line of values separated by one byte, no quoting; the empty
//   text has no field, every other text one field more than it has separators.
//   Field numbers and text positions are 1-based; ranges include both ends.
// - Text operations work on bytes (an accented UTF-8 letter counts two bytes) and never
//   change their arguments.
// - Recognisers answer whether a whole text is of a kind; conversions report bad input
//   through M and return 0; comparisons by kind of value; Distance, a similarity score.
// SM always exists (created at start-up by EnsureStringManager); no operation throws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lbase_unit.h"

// The separator of every delimited line exchanged or stored by the station.
inline constexpr char CONST_USUAL_LIST_SEPARATOR = ';';

// ---- value rule types ----
// The value rules a grid cell may be tested against (CheckType); the values are stored
// in colour constraints, so they never change.
// clang-format off
enum TTypesSimples : int32_t {
  tsUndefined = 0, tsEmpty, tsNotEmpty, tsDefault, tsInteger, tsNotInteger, tsReal, tsNotReal,
  tsBoolean, tsString, tsPositiveInteger, tsStrictlyPositiveInteger, tsNegativeInteger,
  tsIntegerOrEmpty, tsIntegerSerie, tsNotIntegerSerie, tsNotIntegerNotEmpty,
  tsNegativeIntegerOrEmpty, tsPositiveReal, tsPositiveRealOrEmpty, tsStrictlyPositiveReal,
  tsPseudoReal, tsPseudoRealOrEmpty, tsRealBetterThanOne, tsNegativeReal,
  tsStrictlyNegativeReal, tsZeroOrEmpty, tsNotZero, tsNegativeRealOrNotReal,
  tsRealNotBetterThanOne, tsPhoneNumberOrEmpty, tsNotPhoneNumber, tsNotPhoneNumberNotEmpty,
  tsEmailOrEmpty, tsNotEmailNotEmpty, tsCountryName, tsCountryNameOrEmpty,
  tsNotCountryNameNotEmpty, tsNotCountryName, tsPaysWithFCFA, tsClientCode, tsNotClientCode,
  tsNotClientCodeNotEmpty, tsClientCodeOrEmpty, tsDate, tsNotDate, tsCIP, tsNotCIP, tsCIPNotPsy,
  tsNotCIPNotEmpty, tsNotCIPOrPsy, tsPsychotrope, tsStupefiant, tsStupefiantOrEmpty,
  tsNotCIPNotEmptyOrPsy, tsPara, tsFactureNumber, tsFactureAllTypesNumber, tsFactureFANumber,
  tsFactureScissionNumber, tsFactureFANumberOrFactureScissionNumber,
  tsNotFactureNumberAtAllOrEmpty, tsNotFactureNumberNotEmpty, tsDevisNumber,
  tsNotDevisNumberNotEmpty, tsDevisDENumber, tsAvoirNumber, tsNotAvoirNumberNotEmpty,
  tsSocieteName, tsNotSocieteName, tsNotSocieteNameNotEmpty, tsContactName, tsNotContactName,
  tsNotContactNameOrEmpty, tsIdCEE, tsIdCEEOrEmpty, tsNotIdCEE, tsNotIdCEENotEmpty,
  tsSpecificColorByExternalFunction, tsEcheance, tsBarcode, tsDesignationCorrecte,
  tsPrixCorrect
};
// clang-format on
inline constexpr int32_t CONST_NB_TYPES_SIMPLES = 83;

// Reference tables of the value rules, read relative to the working directory.
inline constexpr const char* CONST_FICHIER_LISTE_PAYS = "./Data/Pays.db";
inline constexpr const char* CONST_FICHIER_LISTE_PAYS_WITHFCFA = "./Data/PaysFCFA.db";
inline constexpr const char* CONST_FICHIER_LISTE_PSYCHOTROPES = "./Data/Psychotropes.db";
inline constexpr const char* CONST_FICHIER_LISTE_STUPEFIANTS = "./Data/Stupefiants.db";

// The bytes allowed in an article designation are the union of these four sets.
inline constexpr const char* CONST_LETTRES_MAJUSCULES = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr const char* CONST_PONCTUATION_PHARMACIE_CONTACT_ARTICLE = " -.'";
inline constexpr const char* CONST_CHIFFRES = "0123456789";
inline constexpr const char* CONST_PONCTUATION_SPECIAL_ARTICLE = "%/-+*(),";

class TMyDatabase;
// The reference tables, null until the first check of a rule that needs them; owned by
// the value-rule unit and released with SM, by ReleaseValueRuleTables or at program end.
extern TMyDatabase* GlobDBPays;
extern TMyDatabase* GlobDBPaysWithFCFA;
extern TMyDatabase* GlobDBPsychotropes;
extern TMyDatabase* GlobDBStupefiants;
// Releases the opened reference tables; the next check reloads them from their files.
void ReleaseValueRuleTables();
// ---- end value rule types ----

// Case-insensitive comparison of two texts (ASCII letters folded, other bytes compared as
// unsigned values): negative, 0 or positive. The order of sorted string lists.
int32_t CompareTextIgnoreCase(const std::string& S1, const std::string& S2);

// How a sorted TStringList treats an item equal to one already present.
enum class TDuplicates { dupAccept, dupIgnore, dupError };

// A list of texts. Unsorted it keeps the order of Add; Sorted it inserts each item at its
// place (case-insensitive unless CaseSensitive) and applies Duplicates; equal accepted
// items keep their order of arrival. Set Sorted before adding: existing items stay put.
class TStringList : public TObject {
 public:
  TStringList() = default;
  TStringList(bool sorted, TDuplicates duplicates) : Sorted(sorted), Duplicates(duplicates) {}

  bool Sorted = false;
  TDuplicates Duplicates = TDuplicates::dupAccept;
  bool CaseSensitive = false;

  // Adds the item; returns its index, or -1 when a sorted list refused a duplicate.
  int32_t Add(const std::string& S);
  // Inserts at Index (0..Count) in an unsorted list; bad index or sorted list: nothing.
  void Insert(int32_t Index, const std::string& S);
  // Removes the item at Index; a bad index does nothing.
  void Delete(int32_t Index);
  void Clear() { fItems.clear(); }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // The item at Index, or "" for a bad index.
  std::string Get(int32_t Index) const;
  // Replaces the item at Index of an unsorted list; a bad index does nothing.
  void Put(int32_t Index, const std::string& S);
  // Index of the first item equal to S (by the list's comparison), else -1.
  int32_t IndexOf(const std::string& S) const;
  // Sorted lists: true when S is present; Index receives its index or insertion index.
  bool Find(const std::string& S, int32_t& Index) const;
  const std::vector<std::string>& Items() const { return fItems; }

 private:
  int32_t Compare(const std::string& S1, const std::string& S2) const;
  std::vector<std::string> fItems;
};

// Working record of Distance: a pair of equal bytes, position A in the first text,
// B in the second, and its conflict counter.
class TLink : public TObject {
 public:
  TLink() = default;
  TLink(int32_t a, int32_t b) : A(a), B(b) {}
  int32_t A = 0;
  int32_t B = 0;
  int32_t NbCross = 0;
};

class TStringManager : public TObject {
 public:
  // Building an instance makes it the global SM.
  TStringManager();
  // Releases what the value rules opened (see AddReleaseHook). When it is SM, SM goes back
  // to the most recently built instance still alive (null when none is).
  ~TStringManager() override;
  TStringManager(const TStringManager&) = delete;
  TStringManager& operator=(const TStringManager&) = delete;

  // A function the destructor calls, once, to release state owned through SM.
  static void AddReleaseHook(void (*Hook)());

  // ---- Delimited fields ----
  int32_t FieldCount(const std::string& Line, char Sep) const;
  // Field Pos (1-based); "" when empty or absent.
  std::string GetField(const std::string& Line, int32_t Pos, char Sep) const;
  // Number of the first field equal to aPattern, else 0 (the value sought comes first).
  int32_t FieldPos(const std::string& aPattern, const std::string& aStr, char Sep) const;
  // Clears TheResult and fills it with the fields of aStr, NbFieldsParLigne to an item.
  // A null list is reported as an error and nothing happens.
  void FieldsToStringList(const std::string& aStr, char aSep, TStringList* TheResult,
                          int32_t NbFieldsParLigne = 1) const;
  void FieldsToStringList(const std::string& aStr, char aSep, std::vector<std::string>* TheResult,
                          int32_t NbFieldsParLigne = 1) const;
  // No list at all (a plain nullptr): the error, nothing else.
  void FieldsToStringList(const std::string& aStr, char aSep, std::nullptr_t,
                          int32_t NbFieldsParLigne = 1) const {
    FieldsToStringList(aStr, aSep, static_cast<TStringList*>(nullptr), NbFieldsParLigne);
  }
  // The same, on a list passed by reference.
  void FieldsToStringList(const std::string& aStr, char aSep, TStringList& TheResult,
                          int32_t NbFieldsParLigne = 1) const {
    FieldsToStringList(aStr, aSep, &TheResult, NbFieldsParLigne);
  }
  void FieldsToStringList(const std::string& aStr, char aSep, std::vector<std::string>& TheResult,
                          int32_t NbFieldsParLigne = 1) const {
    FieldsToStringList(aStr, aSep, &TheResult, NbFieldsParLigne);
  }
  // The items joined by aSep; "" for an empty list.
  std::string StringListToFields(const TStringList& TheStrLst, char aSep) const;
  std::string StringListToFields(const std::vector<std::string>& TheStrLst, char aSep) const;
  // Line without field Pos and one separator next to it; out of range: "" and a warning.
  std::string DeleteField(const std::string& Line, int32_t Pos, char Sep) const;
  // The distinct fields (case-insensitive), sorted, joined by Sep.
  std::string FieldsSupprimerDoublons(const std::string& aStr, char Sep) const;

  // ---- Text operations ----
  // Position of the first occurrence of SSch in Ch, else 0 (an empty SSch: 0).
  int32_t MyStrPos(const std::string& SSch, const std::string& Ch) const;
  // Position of the Nth (overlapping) occurrence, else 0.
  int32_t MyStrPosN(const std::string& SSch, const std::string& Ch, int32_t Nth) const;
  // Bytes FromPos..ToPos (end position, both included), clipped to the text.
  std::string MyStrCopy(const std::string& Source, int32_t FromPos, int32_t ToPos) const;
  std::string MyReplace(const std::string& TheSource, const std::string& ReplaceWhat,
                        const std::string& ReplaceWith) const;
  // Every backslash-n pair becomes CR LF.
  std::string SlashNToCR(const std::string& aString) const;
  // Without leading and trailing Sep bytes.
  std::string MonTrim(const std::string& Line, char Sep) const;
  std::string InvertString(const std::string& aStr) const;
  // False when either text is empty or Line is shorter than Pattern.
  bool BeginsBy(const std::string& Line, const std::string& Pattern) const;
  bool EndsBy(const std::string& Line, const std::string& Pattern) const;
  // The first MaxSize bytes followed by Complement when aStr is longer than MaxSize.
  std::string TruncateString(const std::string& aStr, int32_t MaxSize,
                             const std::string& Complement) const;
  // Only the bytes of aStr that occur in AcceptedChars.
  std::string FilterOutCharacters(const std::string& aStr, const std::string& AcceptedChars) const;

  // ---- Decimal separator (the locale's; the station runs with ',') ----
  char GetDecimalSeparator() const { return fDecimalSeparator; }
  // Only ',' and '.' are accepted; any other byte is ignored.
  void SetDecimalSeparator(char Sep);

  // ---- Recognisers: whether the whole text is of the kind ----
  bool IsADate(const std::string& ST) const;
  bool IsAReal(const std::string& ST) const;
  bool IsAInteger(const std::string& ST) const;
  bool IsAIntegerSerie(const std::string& ST) const;
  bool IsAnEmailAddress(const std::string& ST) const;
  bool IsATelephoneNumber(const std::string& ST) const;
  bool IsACIP(const std::string& ST) const;
  bool IsACIP7(const std::string& ST) const;
  bool IsACIP13(const std::string& ST) const;
  bool IsAFactureNumber(const std::string& ST) const;
  bool IsAFactureFANumber(const std::string& ST) const;
  bool IsAFactureScissionNumber(const std::string& ST) const;
  bool IsAAvoirNumber(const std::string& ST) const;
  bool IsADevisNumber(const std::string& ST) const;
  bool IsADevisDENumber(const std::string& ST) const;
  bool IsABoolean(const std::string& ST) const;
  bool IsACorrectSocieteName(const std::string& ST) const;
  bool IsACorrectContactName(const std::string& ST) const;
  bool IsACorrectIdCEE(const std::string& ST) const;
  bool IsAEcheance(const std::string& aEcheance) const;
  // Whether the pattern (first) matches somewhere in Subject; a pattern that does not
  // compile matches nothing.
  bool RegexMatch(const std::string& Regex, const std::string& Subject) const;

  // ---- Conversions ----
  // "12,5" and "12.5" both read; not a real: error, 0. A real beyond a double gives the
  // nearest magnitude (0 or the largest double), without a report.
  double MyStrToFloat(const std::string& TheStr) const;
  // Not an integer, or outside 32 bits: warning, 0.
  int32_t MyStrToInt(const std::string& TheStr) const;
  std::string TransformePointEnVirgule(const std::string& ST) const;
  std::string TransformeVirguleEnPoint(const std::string& ST) const;
  // The number with Sep as decimal separator, rounded (half to even) to NbDec decimals
  // when it has more; otherwise the text with "." or "," turned into Sep.
  std::string FormatRealString(const std::string& TheString, char Sep, int32_t NbDec) const;
  // Format words "aaaa", "mm", "jj"; a bad or non-existent date: error, 0.
  TDateTime MyStrToDate(const std::string& TheDate, const std::string& TheFormat) const;
  // TheFormat with "aaaa", "mm", "jj" written; "" for a date outside years 1..9999.
  std::string MyDateToStr(TDateTime TheDate, const std::string& TheFormat) const;
  // Capitals without accents (French letters of UTF-8). Another two-byte letter starting
  // with byte 195 is warned about and kept as it is.
  std::string MyUpperCase(const std::string& TheStr) const;

  // ---- Comparisons: negative, 0 or positive ----
  // By the first kind both texts share: integer, real, date "jj/mm/aaaa", document number
  // of one kind; otherwise bytes (first byte difference, or length difference).
  int32_t CompareStringsWithTypeDetection(const std::string& St1, const std::string& St2) const;
  // 0 also when one text begins with the other.
  int32_t CompareStrWithBeginsBy(const std::string& St1, const std::string& St2) const;
  // Similarity 0..100, higher is more alike (greedy common subsequence of bytes). Meant
  // for short texts: beyond about 256 x 256 bytes (or 2^20 byte pairs) it gives 0.
  double Distance(const std::string& StrA, const std::string& StrB) const;

  // ---- value rules (owned by lstring_manager_unit_rules.cpp) ----
  // Whether aStr, without its surrounding spaces, satisfies the rule aType. Failing a
  // rule is an ordinary answer and is never reported.
  bool CheckType(const std::string& aStr, TTypesSimples aType) const;
  // The value of an integer text (IsAInteger) that fits in 32 bits, without any report;
  // false otherwise, as MyStrToInt decides (it reports and gives 0 in that case).
  bool TryStrToInt32(const std::string& ST, int32_t& Value) const;
  // ---- end value rules ----

  // ---- INI lines (owned by lstring_manager_unit_ini.cpp) ----
  // "section", "comment", "keyvalue" or "error" for one raw line of a settings file.
  std::string IniLineGetType(const std::string& Line) const;
  // The text between the first "[" and the first "]".
  std::string IniLineGetSection(const std::string& Line) const;
  // The text before the first "=".
  std::string IniLineGetKey(const std::string& Line) const;
  // The text between the first and the second "=" (or the end of the line).
  std::string IniLineGetValue(const std::string& Line) const;
  // ---- end INI lines ----

 private:
  char fDecimalSeparator = ',';
  // The instance built before this one and still alive (a chain headed by the newest).
  TStringManager* fOlderLive = nullptr;
};

// The one text utility. Created at start-up (EnsureStringManager) before any window.
extern TStringManager* SM;
// Creates SM when it does not exist yet; returns it.
TStringManager* EnsureStringManager();

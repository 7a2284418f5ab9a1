// Fuzzes the text utility SM: delimited fields, dates, number conversions, the typed
// comparison, capitals and the similarity score.
//
// Input: up to three lines A, B, C. A is the text worked on; B a second text (comparisons,
// Distance) and a date format; C's first byte is the field separator (";" when C is empty).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lstring_manager_unit.h"

namespace {

int32_t Sign(int32_t v) {
  return (v > 0) - (v < 0);
}

void Fields(const TStringManager& sm, const std::string& A, char Sep) {
  const int32_t count = sm.FieldCount(A, Sep);
  std::vector<std::string> fields;
  sm.FieldsToStringList(A, Sep, &fields, 1);
  FUZZ_CHECK(count == static_cast<int32_t>(fields.size()));
  FUZZ_CHECK(sm.StringListToFields(fields, Sep) == A);  // split and join give the text back
  for (int32_t i = 1; i <= count && i <= 64; ++i)
    FUZZ_CHECK(sm.GetField(A, i, Sep) == fields[i - 1]);
  for (int32_t pos :
       {0, -1, count + 1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})
    FUZZ_CHECK(sm.GetField(A, pos, Sep).empty());
  for (int32_t per : {2, 3, 0, -1}) {
    std::vector<std::string> grouped;
    sm.FieldsToStringList(A, Sep, &grouped, per);
  }
  TStringList list;
  sm.FieldsToStringList(A, Sep, &list, 1);
  FUZZ_CHECK(list.Count() == count);
  sm.FieldsToStringList(A, Sep, static_cast<TStringList*>(nullptr), 1);
  if (count > 0) {
    (void)sm.DeleteField(A, 1, Sep);
    (void)sm.DeleteField(A, count, Sep);
  }
  (void)sm.FieldPos(sm.GetField(A, 1, Sep), A, Sep);
  (void)sm.FieldsSupprimerDoublons(A, Sep);
}

void Dates(const TStringManager& sm, const std::string& A, const std::string& B) {
  for (const char* format : {"jj/mm/aaaa", "aaaammjj", "aaaa/mm/jj"}) {
    const TDateTime d = sm.MyStrToDate(A, format);
    FUZZ_CHECK(std::isfinite(d));
    if (d == 0.0) continue;
    // A date read back from its own writing is the same day (4-digit years write 4 digits).
    const std::string text = sm.MyDateToStr(d, format);
    if (d >= -693593.0 && d <= 2958465.0) {  // years 1 to 9999 of the date scale
      const TDateTime again = sm.MyStrToDate(text, format);
      const bool fourDigitYear = d >= -328716.0;  // from 1 January 1000
      if (fourDigitYear) FUZZ_CHECK(again == std::floor(d));
    }
  }
  // Any format, and any date number (bytes of A taken as a double), never trap.
  if (B.size() <= 64) {
    (void)sm.MyStrToDate(A, B);
    (void)sm.MyDateToStr(45000.0, B);
  }
  if (A.size() >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, A.data(), sizeof raw);
    (void)sm.MyDateToStr(raw, "jj/mm/aaaa");
  }
  for (double special :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e300,
        1e300, -693594.0, 2958466.0})
    (void)sm.MyDateToStr(special, "aaaa/mm/jj");
}

void Numbers(const TStringManager& sm, const std::string& A) {
  int32_t value = 0;
  const bool isInt = sm.TryStrToInt32(A, value);
  const int32_t converted = sm.MyStrToInt(A);
  if (isInt)
    FUZZ_CHECK(converted == value);
  else
    FUZZ_CHECK(converted == 0);
  const double real = sm.MyStrToFloat(A);
  if (!sm.IsAReal(sm.TransformePointEnVirgule(A)) && !sm.IsAReal(A)) FUZZ_CHECK(real == 0.0);
  if (isInt) FUZZ_CHECK(real == static_cast<double>(value));
  for (int32_t dec : {0, 2, 15, -1}) {
    (void)sm.FormatRealString(A, ',', dec);
    (void)sm.FormatRealString(A, '.', dec);
  }
}

void Compare(const TStringManager& sm, const std::string& A, const std::string& B) {
  FUZZ_CHECK(sm.CompareStringsWithTypeDetection(A, A) == 0);
  const int32_t ab = sm.CompareStringsWithTypeDetection(A, B);
  const int32_t ba = sm.CompareStringsWithTypeDetection(B, A);
  FUZZ_CHECK(Sign(ab) == -Sign(ba));  // sorting and halving searches rely on it
  const int32_t pab = sm.CompareStrWithBeginsBy(A, B);
  const int32_t pba = sm.CompareStrWithBeginsBy(B, A);
  FUZZ_CHECK(Sign(pab) == -Sign(pba));
}

void Texts(const TStringManager& sm, const std::string& A, const std::string& B) {
  const std::string upper = sm.MyUpperCase(A);
  FUZZ_CHECK(sm.MyUpperCase(upper) == upper);
  // No small letter is left, except after a lone byte 195 (not a French letter: kept as is).
  for (size_t i = 0; i < upper.size(); ++i)
    if (upper[i] >= 'a' && upper[i] <= 'z') FUZZ_CHECK(i > 0 && upper[i - 1] == '\xC3');
  // Distance costs grow fast with the product of the lengths: keep the texts short, and let
  // only texts past the size cut-off (which answers at once) be long.
  const std::string a = A.substr(0, 96), b = B.substr(0, 96);
  const double d = sm.Distance(a, b);
  FUZZ_CHECK(d >= 0.0 && d <= 100.0);
  if (A.size() > 1100 && B.size() > 1100) FUZZ_CHECK(sm.Distance(A, B) == 0.0);
  if (!a.empty()) FUZZ_CHECK(sm.Distance(a.substr(0, 40), a.substr(0, 40)) > 0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzBeginIteration();
  const std::vector<std::string> lines = FuzzSplit(FuzzText(Data, Size), '\n', 3);
  const std::string& A = lines[0];
  const std::string B = lines.size() > 1 ? lines[1] : std::string();
  const char sep = lines.size() > 2 && !lines[2].empty() ? lines[2][0] : ';';
  const TStringManager& sm = *EnsureStringManager();

  Fields(sm, A, sep);
  Dates(sm, A, B);
  Numbers(sm, A);
  Compare(sm, A, B);
  Texts(sm, A, B);
  return 0;
}

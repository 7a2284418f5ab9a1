// Fuzzes the invoice record: TFacture::LoadFromString on the whole input with the station's
// field names, and on the input's third line with field names taken from its first two lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lgestionutils_unit.h"
#include "lstring_manager_unit.h"

namespace {

constexpr const char* kHeaderNames = "code;date;client;societe;port";
constexpr const char* kLineNames = "code;designation;quantite;prix_unit;onsenfout";

void Load(const std::string& Datas, const std::string& Once, const std::string& Repeated) {
  const TStringManager& sm = *EnsureStringManager();
  TFacture facture;
  const bool ok = facture.LoadFromString(Datas, Once, Repeated);
  const int32_t h = sm.FieldCount(Once, ';');
  const int32_t r = sm.FieldCount(Repeated, ';');
  const int32_t t = sm.FieldCount(Datas, ';');
  const int32_t lines = facture.FactureLines.GetCount();
  // Lines are loaded only from whole groups of line fields.
  if (r > 0 && t > h && (t - h) % r == 0) FUZZ_CHECK(lines == (t - h) / r);
  if (r > 0 && (t - h) % r != 0) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(lines == 0);
  }
  for (int32_t i = 0; i < lines; ++i) {
    const TFactureLine* line = facture.FactureLines.GetItem(i);
    FUZZ_CHECK(line != nullptr);
    const int32_t first = facture.FindFirstLineCIP(line->Code);
    FUZZ_CHECK(first >= 0 && first <= i);
  }
  FUZZ_CHECK(facture.FindFirstLineCIP("a;b") == -1);  // a line code never holds ";"
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzBeginIteration();
  const std::string whole(FuzzText(Data, Size));
  Load(whole, kHeaderNames, kLineNames);
  const std::vector<std::string> parts = FuzzSplit(whole, '\n', 3);
  if (parts.size() == 3) Load(parts[2], parts[0], parts[1]);
  return 0;
}

// Fuzzes the barcode decoder. The first input line is the article list loaded into an
// article grid ("code;designation;code-barre" triples, as the articles server sends it);
// every further line is one scanned text, run through every decoder operation.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lbarcode_unit.h"
#include "lmystringgrid_unit.h"
#include "lstring_manager_unit.h"

namespace {

void Decode(TBarCodeManager& bcm, TMyStringGrid& grid, const std::string& scan) {
  (void)bcm.IsABarcode(scan);
  const bool cip = bcm.IsACIP(scan);
  const std::string code = bcm.GetCIPCode(scan, true);
  FUZZ_CHECK(cip == !code.empty());
  if (!code.empty()) {
    // The decoder answers with an article code of the grid.
    const TPairInteger at = grid.FindFirstCell(code, "code");
    FUZZ_CHECK(at.Val1 >= 0 && at.Val2 >= 0);
  }
  const bool invoice = bcm.IsAFactureCode(scan);
  const std::string number = bcm.GetFactureCode(scan);
  if (invoice) FUZZ_CHECK(number.size() == 5);
  const TDateTime expiry = bcm.GetPeremption(scan);
  FUZZ_CHECK(std::isfinite(expiry));
  const std::string cip13 = bcm.GetCIP13(scan);
  FUZZ_CHECK(cip13.empty() || cip13.size() == 13);
  // A lot or serial is part of the text; one that cannot be read for sure is not given.
  const std::string lot = bcm.GetLot(scan);
  FUZZ_CHECK(scan.find(lot) != std::string::npos);
  const std::string serial = bcm.GetSerial(scan);
  FUZZ_CHECK(serial.size() <= CONST_GS1_VARIABLE_FIELD_MAX);
  FUZZ_CHECK(scan.find(serial) != std::string::npos);
  // A lot reported can travel in a ";"-separated payload; never one of a refused text.
  FUZZ_CHECK(GS1LotCarriable(lot) && lot.find(CONST_GS1_GROUP_SEPARATOR) == std::string::npos);
  const TGS1Doubt doubt = bcm.LotDoubt(scan);
  if (doubt != TGS1Doubt::None) FUZZ_CHECK(lot.empty() && serial.empty());
  if (doubt == TGS1Doubt::Malformed || doubt == TGS1Doubt::BadDate) FUZZ_CHECK(expiry == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzBeginIteration();
  EnsureStringManager();
  const std::vector<std::string> lines = FuzzSplit(FuzzText(Data, Size), '\n', 64);

  TMemoryStringGrid widget(4, 2, 1, 1);
  TMyStringGrid grid(&widget);
  grid.SetTitles("code;designation;code-barre");
  grid.LoadLinesFromString(lines[0], ';');

  TBarCodeManager bcm(&grid);
  for (size_t i = 1; i < lines.size(); ++i) Decode(bcm, grid, lines[i]);

  // The history never holds the same text twice in a row and stays bounded; the unknown
  // codes are sorted and unique.
  const std::vector<std::string>& history = bcm.HistoriqueCodesBarres.Items();
  FUZZ_CHECK(static_cast<int32_t>(history.size()) <= CONST_HISTORIQUE_MAX_ENTRIES);
  for (size_t i = 1; i < history.size(); ++i) FUZZ_CHECK(history[i] != history[i - 1]);
  const std::vector<std::string>& unknown = bcm.CodesBarresInconnus.Items();
  for (size_t i = 1; i < unknown.size(); ++i) FUZZ_CHECK(unknown[i - 1] < unknown[i]);

  // Without a grid nothing is found, and nothing breaks.
  TBarCodeManager alone(nullptr);
  for (size_t i = 1; i < lines.size() && i < 4; ++i)
    FUZZ_CHECK(alone.GetCIPCode(lines[i], true).empty());
  return 0;
}

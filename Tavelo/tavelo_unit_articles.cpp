// The article list: loaded whole from the articles server, then its barcodes updated.
#include <unordered_map>
#include <vector>

#include "lcommunicator_commands.h"
#include "tavelo_unit.h"

void OnReceiveArticles(const std::string& theId, const std::string& theMsg) {
  TTavelo_Form* form = Tavelo_Form;
  if (!form) return;
  if (theId == CMD_GRILLEARTICLESTAVELO) {
    form->MyArticles_StringGrid->LoadLinesFromString(theMsg, CONST_USUAL_LIST_SEPARATOR);
    if (Tavelo_Form != form) return;
    form->SetFormColorDefault();
  } else if (theId == CMD_UPDATEGRILLEARTICLESTAVELO) {
    form->UpdateBarcodesFromString(form->MyArticles_StringGrid.get(), theMsg,
                                   CONST_USUAL_LIST_SEPARATOR);
  }
}

void TTavelo_Form::UpdateBarcodesFromString(TMyStringGrid* aStrGrd, const std::string& aStr,
                                            char aSep) {
  if (!aStrGrd) return;
  std::vector<std::string> fields;
  SM->FieldsToStringList(aStr, aSep, &fields);
  const size_t pairs = fields.size() / 2;
  if (pairs == 0) return;

  // The first data column is searched first and, unless it holds the barcodes, never written
  // here: index it once so that a long update does not walk the whole grid for every pair.
  const int32_t firstCol = aStrGrd->GetFixedCols();
  std::unordered_map<std::string, int32_t> firstColumnRows;
  if (pairs > 1 && aStrGrd->GetColName(firstCol) != "code-barre") {
    for (int32_t r = aStrGrd->GetFixedRows(); r < aStrGrd->GetRowCount(); ++r)
      firstColumnRows.emplace(aStrGrd->GetCell(firstCol, r), r);
  }

  for (size_t i = 0; i < pairs; ++i) {
    const std::string& code = fields[2 * i];
    const std::string& barcodes = fields[2 * i + 1];
    int32_t row = -1;
    if (auto it = firstColumnRows.find(code); it != firstColumnRows.end()) {
      row = it->second;
    } else {
      const TPairInteger cell = aStrGrd->FindFirstCell(code, "");
      if (cell.Val1 != -1) row = cell.Val2;
    }
    if (row != -1) aStrGrd->SetAuthorityCellFromColName("code-barre", row, barcodes);
  }
}

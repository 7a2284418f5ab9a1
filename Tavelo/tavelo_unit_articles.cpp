// The article list: loaded whole from the articles server, then its barcodes updated.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "lcommunicator_commands.h"
#include "tavelo_unit.h"

namespace {

// The first cell equal to a text, searched as FindFirstCell searches (data columns from the
// left, each from the top), while the barcode column is being rewritten. Each column is read
// once, when a search first reaches it, so that an update of many pairs over a large grid does
// not walk the whole grid for every code it does not find in the first column.
class TFirstCellFinder {
 public:
  TFirstCellFinder(const TMyStringGrid& Grid, int32_t WrittenCol)
      : fGrid(Grid),
        fFirstRow(Grid.GetFixedRows()),
        fRowCount(Grid.GetRowCount()),
        fFirstCol(Grid.GetFixedCols()),
        fWrittenCol(WrittenCol),
        fFirstRows(static_cast<size_t>(std::max(0, Grid.GetColCount() - fFirstCol))),
        fBuilt(fFirstRows.size(), false) {}

  // The row of the first cell equal to Val, or -1.
  int32_t Row(const std::string& Val) {
    const int32_t end = fFirstCol + static_cast<int32_t>(fFirstRows.size());
    for (int32_t c = fFirstCol; c < end; ++c) {
      if (c == fWrittenCol) {
        BuildWritten();
        if (auto it = fWrittenRows.find(Val); it != fWrittenRows.end() && !it->second.empty())
          return *it->second.begin();
        continue;
      }
      const size_t i = static_cast<size_t>(c - fFirstCol);
      if (!fBuilt[i]) {
        for (int32_t r = fFirstRow; r < fRowCount; ++r)
          fFirstRows[i].emplace(fGrid.GetCell(c, r), r);  // the topmost row wins
        fBuilt[i] = true;
      }
      if (auto it = fFirstRows[i].find(Val); it != fFirstRows[i].end()) return it->second;
    }
    return -1;
  }

  // Row's cell of the written column now holds what the grid shows there.
  void Written(int32_t Row) {
    if (!fWrittenBuilt || Row < fFirstRow || Row >= fRowCount) return;
    std::string& text = fWrittenTexts[static_cast<size_t>(Row - fFirstRow)];
    fWrittenRows[text].erase(Row);
    text = fGrid.GetCell(fWrittenCol, Row);
    fWrittenRows[text].insert(Row);
  }

 private:
  void BuildWritten() {
    if (fWrittenBuilt) return;
    fWrittenTexts.reserve(static_cast<size_t>(std::max(0, fRowCount - fFirstRow)));
    for (int32_t r = fFirstRow; r < fRowCount; ++r) {
      fWrittenTexts.push_back(fGrid.GetCell(fWrittenCol, r));
      fWrittenRows[fWrittenTexts.back()].insert(r);
    }
    fWrittenBuilt = true;
  }

  const TMyStringGrid& fGrid;
  const int32_t fFirstRow;
  const int32_t fRowCount;
  const int32_t fFirstCol;
  const int32_t fWrittenCol;
  std::vector<std::unordered_map<std::string, int32_t>> fFirstRows;
  std::vector<bool> fBuilt;
  // The written column: its texts by row, and the rows of each text.
  std::vector<std::string> fWrittenTexts;
  std::unordered_map<std::string, std::set<int32_t>> fWrittenRows;
  bool fWrittenBuilt = false;
};

}  // namespace

void OnReceiveArticles(const std::string& theId, const std::string& theMsg) {
  TTavelo_Form* form = Tavelo_Form;
  if (form && form->TakeProbeReply(TServer::Articles, theId)) return;
  if (!form) return;
  if (theId == CMD_GRILLEARTICLESTAVELO) {
    form->MyArticles_StringGrid->LoadLinesFromString(theMsg, CONST_USUAL_LIST_SEPARATOR);
    if (Tavelo_Form != form) return;
    // From now on a code not found is unknown to the list, and can be taught.
    if (BCM) BCM->ArticlesLoaded = true;
    form->SetFormColorDefault();
    form->ServerStatus.SetArticleListArrived(true);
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
  const size_t pairs = fields.size() / 2;  // a last unpaired field is ignored
  if (pairs == 0) return;
  if (pairs == 1) {
    const TPairInteger cell = aStrGrd->FindFirstCell(fields[0], "");
    if (cell.Val1 != -1) aStrGrd->SetAuthorityCellFromColName("code-barre", cell.Val2, fields[1]);
    return;
  }

  TFirstCellFinder finder(*aStrGrd, aStrGrd->FindColIndex("code-barre"));
  for (size_t i = 0; i < pairs; ++i) {
    const int32_t row = finder.Row(fields[2 * i]);
    if (row == -1) continue;  // not in the grid: skipped without a word
    aStrGrd->SetAuthorityCellFromColName("code-barre", row, fields[2 * i + 1]);
    finder.Written(row);
  }
}

// TMyStringGrid colour constraints: per-cell lists of value rules that colour a data cell
// and add to its hint, or an external function that chooses the colour.
#include "lmystringgrid_unit.h"
#include "ltrace_unit.h"

// Fill replaces the constraint list of every row in each column with an empty one, so no cell
// keeps a rule.
void TMyStringGrid::InitColColorConstraints() {
  for (auto& col : fGridColorConstraints) col.Fill(TColorConstraintList());
}

void TMyStringGrid::ExecuteColorConstraints() {
  const int32_t cols = GetColCount();
  for (int32_t c = 0; c < cols; ++c) ExecuteColorConstraints(c);
}

// The column is checked against the number of background-colour columns, and this check runs
// before the update flag, so a bad column is logged even while updates are off.
void TMyStringGrid::ExecuteColorConstraints(int32_t ACol) {
  if (ACol < 0 || ACol >= static_cast<int32_t>(fGridBackColor.size())) {
    M->Error("TMyStringGrid.ExecuteColorconstraints: Bad Params col ", ACol);
    return;
  }
  if (!fUpdateColorsFlag) return;
  const int32_t rows = GetRowCount();
  for (int32_t r = 0; r < rows; ++r) ExecuteColorConstraints(ACol, r);
}

// Unlike the column overload, the update flag is tested first here, so nothing is checked or
// logged while colour updates are off.
void TMyStringGrid::ExecuteColorConstraints(int32_t ACol, int32_t ARow) {
  if (!fUpdateColorsFlag) return;
  if (ACol < 0 || ACol >= static_cast<int32_t>(fGridBackColor.size())) {
    M->Error("TMyStringGrid.ExecuteColorconstraints: Bad Params Col ", ACol);
    return;
  }
  if (ARow < 0 || ARow >= static_cast<int32_t>(fGridBackColor[ACol].size())) {
    M->Error("TMyStringGrid.ExecuteColorconstraints: Bad Params Row ", ARow);
    return;
  }
  if (IsFixedCell(ACol, ARow)) return;
  // The hint goes back to the default before any rule runs, even when the list is empty, so
  // running the rules again never stacks suffixes onto an old hint.
  fGridHints[ACol].Set(static_cast<size_t>(ARow), fDefaultHint);
  const TColorConstraintList& list = fGridColorConstraints[ACol][ARow];
  if (list.empty()) return;
  // A callback may change the tables: work on a copy of the list.
  const TColorConstraintList constraints = list;
  for (const auto& k : constraints) {
    if (k.TheTypeSimple == tsSpecificColorByExternalFunction) {
      if (!k.TheCallbackExternalColorConstraint) continue;
      const TColor c = k.TheCallbackExternalColorConstraint(ACol, ARow);
      // A colour of clNone leaves the cell's colour as it is. InTables is checked again because
      // the callback may have changed the tables; the hint is not touched.
      if (c != clNone && InTables(ACol, ARow)) {
        fGridBackColor[ACol].Set(static_cast<size_t>(ARow), c);
        fBackColorsDirty = true;
      }
    } else if (SM->CheckType(GetCell(ACol, ARow), k.TheTypeSimple) && InTables(ACol, ARow)) {
      fGridBackColor[ACol].Set(static_cast<size_t>(ARow), k.TheColor);
      fBackColorsDirty = true;
      const std::string& h = fGridHints[ACol][ARow];
      fGridHints[ACol].Set(static_cast<size_t>(ARow), h.empty() ? k.TheHint : h + "-" + k.TheHint);
    }
  }
}

void TMyStringGrid::AddColorConstraint(
    int32_t ACol, int32_t ARow, const TQuadrupletTypeSimpleColorHintContrainte& AConstraint) {
  // Cells outside the tables are skipped silently, whereas ExecuteColorConstraints logs bad
  // parameters.
  if (!InTables(ACol, ARow)) return;
  // The row's list is copied and extended, then stored with Set, so only this row changes and rows
  // that shared the old list keep it.
  TColorConstraintList list = fGridColorConstraints[ACol][ARow];
  list.push_back(AConstraint);
  fGridColorConstraints[ACol].Set(static_cast<size_t>(ARow), list);
  fConstraintsUsed = true;
}

void TMyStringGrid::AddColColorConstraint(
    int32_t ACol, const TQuadrupletTypeSimpleColorHintContrainte& AConstraint) {
  if (ACol < 0 || ACol >= static_cast<int32_t>(fGridColorConstraints.size())) return;
  // ForEachValue appends once to each stored value rather than once per row; every row sees the
  // new rule, and lists that become equal can merge.
  fGridColorConstraints[ACol].ForEachValue(
      [&](TColorConstraintList& list) { list.push_back(AConstraint); });
  fConstraintsUsed = true;
}

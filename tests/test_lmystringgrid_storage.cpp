// The attribute tables held as runs of equal values, and the bulk writes of the load and of
// the line numbers, against the per-cell tables and the cell-by-cell writes: the same
// answers (texts, finds, sizes, column widths, attributes, painting) after every step of
// random work on random catalogues; and the results grid's log kept in bounded memory.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lmystringgrid_unit.h"
#include "ltrace_unit.h"
#include "report_capture.h"

namespace {

// ---- one attribute column against a plain vector ----

TEST(AttributeColumn, RunsAnswerAsAVectorThroughRandomEdits) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    TAttributeColumn<int> runs(TAttributeStorage::Runs);
    TAttributeColumn<int> cells(TAttributeStorage::PerCell);
    std::vector<int> plain;
    auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
    for (int step = 0; step < 400; ++step) {
      const int value = static_cast<int>(rng() % 3);  // few values: runs form and merge
      const size_t n = plain.size();
      switch (rng() % 7) {
        case 0: {
          const size_t count = pick(40);
          for (auto* c : {&runs, &cells}) c->Resize(count, value);
          plain.resize(count, value);
          break;
        }
        case 1:
          if (n == 0) break;
          {
            const size_t r = pick(n);
            for (auto* c : {&runs, &cells}) c->Set(r, value);
            plain[r] = value;
          }
          break;
        case 2: {
          const size_t a = pick(n + 1), b = pick(n + 2);
          for (auto* c : {&runs, &cells}) c->Assign(a, b, value);
          for (size_t r = a; r < std::min(b, n); ++r) plain[r] = value;
          break;
        }
        case 3: {
          const size_t p = pick(n + 1);
          for (auto* c : {&runs, &cells}) c->Insert(p, value);
          plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(p), value);
          break;
        }
        case 4:
          if (n == 0) break;
          {
            const size_t p = pick(n);
            for (auto* c : {&runs, &cells}) c->Erase(p);
            plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(p));
          }
          break;
        case 5:
          for (auto* c : {&runs, &cells}) c->ForEachValue([](int& v) { v = (v + 1) % 2; });
          for (int& v : plain) v = (v + 1) % 2;
          break;
        default:
          for (auto* c : {&runs, &cells}) c->Fill(value);
          std::fill(plain.begin(), plain.end(), value);
          break;
      }
      ASSERT_EQ(runs.size(), plain.size()) << "round " << round << " step " << step;
      ASSERT_EQ(cells.size(), plain.size());
      for (size_t r = 0; r < plain.size(); ++r) {
        ASSERT_EQ(runs[r], plain[r]) << "round " << round << " step " << step << " row " << r;
        ASSERT_EQ(cells[r], plain[r]);
      }
      // Adjacent runs always differ: a column never holds more runs than value changes.
      size_t changes = plain.empty() ? 0 : 1;
      for (size_t r = 1; r < plain.size(); ++r) changes += plain[r] != plain[r - 1];
      ASSERT_EQ(runs.Runs(), changes);
    }
  }
}

// ---- whole grids ----

// One wrapper over an in-memory widget.
struct TSide {
  TSide(TAttributeStorage Storage, int32_t FixedCols) {
    widget = std::make_unique<TMemoryStringGrid>(4, 2, FixedCols, 1);
    widget->SetWidth(700);
    widget->SetHeight(200);
    grid = std::make_unique<TMyStringGrid>(widget.get(), nullptr, Storage);
    grid->SetFixedCols(FixedCols);
    grid->SetTitles(FixedCols == 1 ? "code;designation;code-barre"
                                   : "n;code;designation;code-barre");
  }
  std::unique_ptr<TMemoryStringGrid> widget;
  std::unique_ptr<TMyStringGrid> grid;
};

std::string RandomText(std::mt19937& Rng) {
  static const char* const kWords[] = {"PARA", "CETAMOL", "1G",      "B/8", "ARROW",
                                       "",     "340093",  "3295450", "ZZ",  "AMOXI"};
  std::string s = kWords[Rng() % 10];
  if (Rng() % 3 == 0) s += std::string(" ") + kWords[Rng() % 10];
  if (Rng() % 5 == 0) s += std::to_string(Rng() % 100000);
  return s;
}

std::string RandomCatalogue(std::mt19937& Rng, int32_t Fields) {
  std::string text;
  const int32_t rows = 1 + static_cast<int32_t>(Rng() % 60);
  for (int32_t i = 0; i < rows * Fields; ++i) {
    if (i > 0) text += ';';
    text += RandomText(Rng);
  }
  return text;
}

// Runs and bulk writes on one side, per-cell tables and cell-by-cell writes on the other.
class StorageEquivalence : public ReportCaptureTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    ReportCaptureTest::SetUp();
    runs = std::make_unique<TSide>(TAttributeStorage::Runs, GetParam());
    cells = std::make_unique<TSide>(TAttributeStorage::PerCell, GetParam());
  }
  template <typename Fn>
  void Both(Fn F) {
    F(*runs->widget, *runs->grid, true);
    F(*cells->widget, *cells->grid, false);
  }
  static std::string Finds(const TMyStringGrid& G, const std::string& Val) {
    std::string out;
    const TPairInteger first = G.FindFirstCell(Val, "");
    out += std::to_string(first.Val1) + "," + std::to_string(first.Val2) + "|";
    TGridResultList begins, contains;
    G.FindCellsBeginsBy(Val, &begins, "designation");
    G.FindCellsContains(Val, &contains, "code");
    for (const TGridResultList* l : {&begins, &contains}) {
      for (int32_t i = 0; i < l->GetCount(); ++i)
        out += std::to_string(l->At(i)->Val1) + ":" + std::to_string(l->At(i)->Val2) + " ";
      out += "|";
    }
    return out;
  }
  static std::string Painted(TMemoryStringGrid& W, int32_t Col, int32_t Row) {
    TRecordingGridCanvas canvas;
    W.PaintCell(Col, Row, canvas);
    std::string out;
    for (const auto& op : canvas.ops)
      out += std::to_string(static_cast<int>(op.Kind)) + "/" + std::to_string(op.Color) + "/" +
             std::to_string(op.Size) + "/" + std::to_string(op.Style) + "/" + op.Text + " ";
    return out;
  }
  // The first answer on which the two sides differ, "" when none.
  std::string Difference(std::mt19937& Rng) {
    TMyStringGrid& a = *runs->grid;
    TMyStringGrid& b = *cells->grid;
    if (a.GetRowCount() != b.GetRowCount() || a.GetColCount() != b.GetColCount()) return "sizes";
    for (int32_t r = 0; r < a.GetRowCount(); ++r)
      if (a.GetRows(r) != b.GetRows(r)) return "texts of row " + std::to_string(r);
    for (int32_t c = 0; c < a.GetColCount(); ++c) {
      if (runs->widget->GetColWidth(c) != cells->widget->GetColWidth(c))
        return "width of column " + std::to_string(c);
      if (a.GetTableRowCount(c) != b.GetTableRowCount(c))
        return "table rows of column " + std::to_string(c);
    }
    for (const std::string& v : {std::string("PARA"), std::string("3295450"), RandomText(Rng)})
      if (Finds(a, v) != Finds(b, v)) return "finds of " + v;
    for (int i = 0; i < 6; ++i) {
      const int32_t c = static_cast<int32_t>(Rng() % a.GetColCount());
      const int32_t r = static_cast<int32_t>(Rng() % a.GetRowCount());
      if (Painted(*runs->widget, c, r) != Painted(*cells->widget, c, r))
        return "painting of " + std::to_string(c) + "," + std::to_string(r);
    }
    if (a.GetOldCellVal() != b.GetOldCellVal()) return "old cell value";
    return a.FirstAttributeDifference(b);
  }

  std::unique_ptr<TSide> runs, cells;
};

TEST_P(StorageEquivalence, SameAnswersThroughRandomWorkOnRandomCatalogues) {
  std::mt19937 rng(static_cast<uint32_t>(1000 + GetParam()));
  const int32_t dataCols = 4 - GetParam();
  for (int step = 0; step < 300; ++step) {
    const uint32_t op = rng() % 20;
    const int32_t rows = runs->grid->GetRowCount();
    const int32_t c = static_cast<int32_t>(rng() % 5);  // one column past the grid too
    const int32_t r = static_cast<int32_t>(rng() % static_cast<uint32_t>(rows + 1));
    const std::string text = RandomText(rng);
    const uint32_t value = rng();
    std::string what;
    switch (op) {
      case 0:
      case 1: {
        what = "load";
        const std::string catalogue = RandomCatalogue(rng, dataCols);
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) {
          g.LoadLinesFromString(catalogue, ';');
        });
        break;
      }
      case 2:
        what = "write";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) { g.SetCell(c, r, text); });
        break;
      case 3:
        what = "authority write";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) { g.SetAuthorityCell(c, r, text); });
        break;
      case 4:
        what = "background";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) {
          g.SetBackgroundColor(c, r, value & 0xFFFFFF);
        });
        break;
      case 5:
        what = "font";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) {
          g.SetCellFontSize(c, r, 8 + static_cast<int32_t>(value % 3));
          g.SetCellTextColor(c, r + 1, value % 2 ? clRed : clGreen);
          g.SetCellFontStyle(c, r, static_cast<TFontStyles>(value % 4));
        });
        break;
      case 6:
        what = "limits and marks";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) {
          g.SetCellTextMaxLength(c, r, static_cast<int32_t>(value % 6) - 1);
          g.SetCellReadOnly(c, r, value % 4 == 0);
          g.SetCellAuthorizedChar(c, r, value % 2 ? "0123456789" : "all");
        });
        break;
      case 7:
        what = "column read-only";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) { g.SetReadOnly(c, value % 2); });
        break;
      case 8:
      case 9:
        what = "insert";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) { g.InsertEmptyLine(r, value % 2); });
        break;
      case 10:
      case 11:
        what = "delete";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) { g.DeleteLine(r); });
        break;
      case 12:
        what = "row count";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) {
          g.SetRowCount(1 + static_cast<int32_t>(value % 40));
        });
        break;
      case 13:
        what = "refresh";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) { g.Refresh(); });
        break;
      case 14:
        what = "sort";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) { g.TrierColonne(c % 4); });
        break;
      case 15:
        what = "autosize and colours";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) {
          g.AutoSize();
          if (value % 3 == 0) g.InitColors();
        });
        break;
      case 16:
        what = "selection";
        Both([&](TMemoryStringGrid& w, TMyStringGrid&, bool) { w.SelectCell(c, r); });
        break;
      case 17:
        what = "results log line";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) {
          if (g.GetRowCount() > 2) g.DeleteLine(1);
          g.InsertEmptyLine(g.GetRowCount(), false);
          g.SetCell(1, g.GetRowCount() - 1, text);
          g.SetBackgroundColor(1, g.GetRowCount() - 1, clYellow);
        });
        break;
      case 18:
        // Late in the work only: once a constraint exists the bulk writes stand aside.
        if (step < 220 || value % 4 != 0) continue;
        what = "colour constraint";
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) {
          TQuadrupletTypeSimpleColorHintContrainte k;
          k.TheTypeSimple = tsNotEmpty;
          k.TheColor = clAqua;
          k.TheHint = "h";
          g.AddColColorConstraint(c, k);
        });
        break;
      default:
        what = "column count";
        if (value % 8 != 0) continue;
        Both([&](TMemoryStringGrid&, TMyStringGrid& g, bool) {
          g.SetColCount(5);
          g.SetColCount(4);
        });
        break;
    }
    ASSERT_EQ(Difference(rng), "") << "step " << step << ": " << what;
  }
}

INSTANTIATE_TEST_SUITE_P(FixedColumns, StorageEquivalence, ::testing::Values(0, 1));

// The results grid as a scrolling log: each line deletes the top one and appends one. The
// fixed column keeps an entry per line until the next refresh, and still costs a few runs.
class ResultsLog : public ReportCaptureTest {};

TEST_F(ResultsLog, FixedColumnEntriesStayInBoundedMemoryWithTheSameAnswers) {
  TSide runs(TAttributeStorage::Runs, 1), cells(TAttributeStorage::PerCell, 1);
  for (TSide* s : {&runs, &cells}) s->grid->SetRowCount(22);
  constexpr int kLines = 600;
  for (int n = 0; n < kLines; ++n) {
    for (TSide* s : {&runs, &cells}) {
      TMyStringGrid& g = *s->grid;
      g.DeleteLine(1);
      g.InsertEmptyLine(g.GetRowCount(), false);
      const int32_t last = g.GetRowCount() - 1;
      g.SetCell(1, last, "L" + std::to_string(n));
      g.SetCellFontSize(2, last, n % 2 ? 16 : 10);
      g.SetBackgroundColor(3, last, clYellow);
    }
  }
  // The entries of the fixed column grow as before (the answers depend on them)...
  EXPECT_EQ(runs.grid->GetTableRowCount(0), 22 + kLines);
  EXPECT_EQ(cells.grid->GetTableRowCount(0), 22 + kLines);
  EXPECT_EQ(runs.grid->FirstAttributeDifference(*cells.grid), "");
  EXPECT_EQ(runs.grid->GetRows(21), cells.grid->GetRows(21));
  // ...but the runs hold them in a few runs per table, the per-cell tables one entry each.
  EXPECT_LE(runs.grid->GetTableStoredEntries(0), 12 * 3);
  EXPECT_GE(cells.grid->GetTableStoredEntries(0), 12 * (22 + kLines));
  EXPECT_LE(runs.grid->GetTableStoredEntries(2), 12 * 3 + 2 * 22);

  for (TSide* s : {&runs, &cells}) s->grid->Refresh();
  EXPECT_EQ(runs.grid->GetTableRowCount(0), 22);
  EXPECT_EQ(runs.grid->FirstAttributeDifference(*cells.grid), "");
  EXPECT_TRUE(Reports().empty());
}

}  // namespace

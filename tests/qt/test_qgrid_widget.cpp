// The Qt string grid under a TMyStringGrid: painting through the wrapper, mouse and keyboard
// events, the in-place editor, and a large grid. Runs offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lmystringgrid_unit.h"
#include "lstring_manager_unit.h"
#include "ltrace_unit.h"
#include "qgrid_widget.h"
#include "qt_test_main.h"

namespace {

struct TChange {
  int32_t Col, Row;
  std::string OldVal;
  bool operator==(const TChange&) const = default;
};

class QGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureMessenger();
    EnsureStringManager();
    Trace_Form = &trace;
    SetMessageBox(&box);
  }
  void TearDown() override {
    grid.reset();
    widget.reset();
    Trace_Form = nullptr;
    SetMessageBox(nullptr);
  }

  // A shown grid of 4 columns (1 fixed) and Rows rows, titled, editable, under a wrapper.
  void Make(int32_t Rows = 8) {
    widget = std::make_unique<TQStringGrid>();
    widget->resize(420, 300);
    widget->SetEditingOption(true);
    grid = std::make_unique<TMyStringGrid>(widget.get(),
                                           [this](int32_t c, int32_t r, const std::string& old) {
                                             changes.push_back({c, r, old});
                                           });
    grid->SetColCount(4);
    grid->SetRowCount(Rows);
    grid->SetTitles("code;designation;prix");
    widget->show();
    QApplication::processEvents();
  }

  QImage Grab() { return widget->grab().toImage(); }

  // Number of pixels of a cell (its inner area) that satisfy Pred.
  int Count(const QImage& img, int32_t c, int32_t r, const std::function<bool(QColor)>& Pred) {
    const QRect rect = widget->CellRect(c, r);
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x)
        if (Pred(img.pixelColor(x, y))) ++n;
    return n;
  }
  // A background pixel of a cell: its top-left corner, away from the centred text.
  QColor Corner(const QImage& img, int32_t c, int32_t r) {
    const QRect rect = widget->CellRect(c, r);
    return img.pixelColor(rect.left() + 1, rect.top() + 1);
  }

  void Mouse(QWidget* target, QEvent::Type type, QPoint client,
             Qt::MouseButton button = Qt::LeftButton) {
    const QPoint local = target->mapFrom(widget.get(), client);
    QMouseEvent e(type, local, target->mapToGlobal(local), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                  Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  }
  void ClickTitle(int32_t c) {
    const QPoint p = widget->CellRect(c, 0).center();
    QWidget* vp = widget->horizontalHeader()->viewport();
    Mouse(vp, QEvent::MouseButtonPress, p);
    Mouse(vp, QEvent::MouseButtonRelease, p);
  }
  void Key(QWidget* target, int key, const QString& text,
           Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target->isVisible() ? target : widget.get(), &release);
  }
  std::vector<std::string> Column(int32_t c) {
    std::vector<std::string> v;
    for (int32_t r = 1; r < grid->GetRowCount(); ++r) v.push_back(grid->GetCell(c, r));
    return v;
  }

  TMemoryTraceView trace;
  TRecordingMessageBox box;
  std::unique_ptr<TQStringGrid> widget;
  std::unique_ptr<TMyStringGrid> grid;
  std::vector<TChange> changes;
};

bool IsRed(QColor c) {
  return c.red() > 200 && c.green() < 80 && c.blue() < 80;
}
bool IsWhite(QColor c) {
  return c.red() > 240 && c.green() > 240 && c.blue() > 240;
}
bool IsInk(QColor c) {
  return c.lightness() < 160;
}

TEST_F(QGridTest, PaintsBackgroundSelectionFixedCellsAndCellFonts) {
  Make();
  grid->LoadLinesFromString(
      "3400930;DOLIPRANE 500MG;2,18;3400931;EFFERALGAN;1,95;"
      "3400932;SPASFON;WWW;3400933;SMECTA;WWW;3400934;GAVISCON;3,10;"
      "3400935;ASPEGIC;4,20;3400936;VOLTARENE;5,00",
      ';');
  grid->SetRow(3);
  grid->SetBackgroundColor(2, 5, clRed);
  grid->SetCellTextColor(3, 3, clRed);
  grid->SetCellFontStyle(3, 4, fsBold);
  grid->AutoSize();
  for (int32_t c = 0; c < 4; ++c) {
    const QRect cell = widget->CellRect(c, 1);
    EXPECT_EQ(cell.width() + 1, widget->GetColWidth(c)) << "column " << c << " shown at its width";
  }
  EXPECT_GT(widget->GetColWidth(2), widget->TextWidth("DOLIPRANE 500MG"));
  QImage img = Grab();
  img.save("qgrid_render.png");

  EXPECT_EQ(Corner(img, 2, 5), QColor(255, 0, 0)) << "SetBackgroundColor shows at painting";
  EXPECT_EQ(Corner(img, 2, 6), QColor(255, 255, 255)) << "other data cells are white";
  EXPECT_EQ(Corner(img, 1, 3), QColor(0, 0, 128)) << "the selected cell is navy";
  EXPECT_GT(Count(img, 1, 3, IsWhite), 5) << "with white text";
  const QColor face = widget->palette().color(QPalette::Button);
  EXPECT_EQ(Corner(img, 0, 2), face) << "a line-number cell has the button face";
  EXPECT_EQ(Corner(img, 2, 0), face) << "a title cell too";
  EXPECT_GT(Count(img, 2, 0, IsInk), 5) << "the title is drawn";
  EXPECT_GT(Count(img, 3, 3, IsRed), 5) << "cell text colour";
  EXPECT_EQ(Count(img, 3, 2, IsRed), 0);
  EXPECT_GT(Count(img, 3, 4, IsInk), Count(img, 3, 3, IsRed) + Count(img, 3, 3, IsInk))
      << "the same text in bold has more ink";

  grid->Refresh();
  img = Grab();
  EXPECT_EQ(Corner(img, 2, 5), QColor(255, 255, 255)) << "Refresh resets the background";
  EXPECT_GT(Count(img, 3, 3, IsRed), 5) << "fonts survive a Refresh";
}

TEST_F(QGridTest, TitleClicksSortAscendingThenDescendingThenByAnotherColumn) {
  Make(6);
  grid->LoadLinesFromString("a;10;z;b;9;y;c;abc;x;d;2;w;e;9;v", ';');
  ClickTitle(2);
  const std::vector<std::string> asc = Column(2);
  auto pos = [&](const std::string& v) { return std::find(asc.begin(), asc.end(), v); };
  EXPECT_LT(pos("2"), pos("9"));
  EXPECT_LT(pos("9"), pos("10")) << "numbers by value";
  EXPECT_EQ(grid->GetCell(0, 1), "1") << "line numbers stay";

  ClickTitle(2);
  EXPECT_EQ(Column(2), std::vector<std::string>(asc.rbegin(), asc.rend()));

  ClickTitle(3);
  EXPECT_EQ(Column(3), (std::vector<std::string>{"z", "y", "x", "w", "v"}))
      << "another title keeps the direction (descending)";
  // Whole rows move together.
  for (int32_t r = 1; r < grid->GetRowCount(); ++r) {
    const std::string key = grid->GetCell(1, r);
    EXPECT_EQ(grid->GetCell(3, r), std::string(1, static_cast<char>('z' - (key[0] - 'a'))));
  }
}

TEST_F(QGridTest, ClickOnDataCellMovesSelectionAndRaisesClickOnce) {
  int clicks = 0;
  Make();
  grid->LoadLinesFromString("a;b;c;d;e;f", ';');
  widget->Events().OnClick = [&, saved = widget->Events().OnClick] {
    ++clicks;
    if (saved) saved();
  };
  const QPoint p = widget->CellRect(2, 2).center();
  Mouse(widget->viewport(), QEvent::MouseButtonPress, p);
  Mouse(widget->viewport(), QEvent::MouseButtonRelease, p);
  EXPECT_EQ(widget->GetCol(), 2);
  EXPECT_EQ(widget->GetRow(), 2);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(grid->GetColTri(), 0) << "a data-cell click sorts nothing";
}

TEST_F(QGridTest, TypingALetterEmptiesTheCellAndOpensTheEditor) {
  Make();
  grid->LoadLinesFromString("x1;y1;z1;x2;y2;z2", ';');
  grid->SetRow(2);
  Key(widget.get(), Qt::Key_A, "a", Qt::ControlModifier);
  EXPECT_FALSE(widget->GetEditorMode()) << "with Ctrl nothing happens";
  EXPECT_EQ(grid->GetCell(1, 2), "x2");

  Key(widget.get(), Qt::Key_A, "a");
  ASSERT_TRUE(widget->GetEditorMode());
  EXPECT_EQ(widget->Editor()->text(), "a") << "the typed letter replaces the text";
  EXPECT_EQ(grid->GetCell(1, 2), "a");
  Key(widget->Editor(), Qt::Key_B, "b");
  EXPECT_EQ(grid->GetCell(1, 2), "ab") << "the cell follows the editor";
}

TEST_F(QGridTest, AnEditFollowedByAMoveCallsTheChangeCallbackWithTheOldText) {
  Make();
  grid->LoadLinesFromString("x1;y1;z1;x2;y2;z2;x3;y3;z3", ';');
  grid->SetRow(2);
  grid->SetRow(3);
  EXPECT_TRUE(changes.empty()) << "SetRow raises nothing";

  grid->SetRow(2);
  Key(widget.get(), Qt::Key_N, "n");
  Key(widget->Editor(), Qt::Key_E, "e");
  Key(widget->Editor(), Qt::Key_Down, "");
  EXPECT_EQ(widget->GetRow(), 3) << "Down in the editor moves the selection";
  EXPECT_FALSE(widget->GetEditorMode());
  EXPECT_EQ(grid->GetCell(1, 2), "ne");
  EXPECT_EQ(changes, (std::vector<TChange>{{1, 2, "x2"}}));

  // Enter opens the editor on the text; Escape gives the cell that text back.
  Key(widget.get(), Qt::Key_Return, "\r");
  ASSERT_TRUE(widget->GetEditorMode());
  Key(widget->Editor(), Qt::Key_Q, "q");
  EXPECT_EQ(grid->GetCell(1, 3), "q") << "the text opens selected: typing replaces it";
  Key(widget->Editor(), Qt::Key_Escape, "\x1b");
  EXPECT_FALSE(widget->GetEditorMode());
  EXPECT_EQ(grid->GetCell(1, 3), "x3");
  Key(widget.get(), Qt::Key_Up, "");
  EXPECT_EQ(widget->GetRow(), 2);
  EXPECT_EQ(changes.size(), 1u) << "the cell left has its entry text again";
}

// Every change of a text, whoever makes it, and of the size moves the text revision; the
// wrapper then renumbers a line number written behind its back.
TEST_F(QGridTest, TextRevisionCountsEveryChangeSoTheWrapperNoticesOutsideWrites) {
  Make();
  grid->LoadLinesFromString("x1;y1;z1;x2;y2;z2", ';');
  uint64_t seen = widget->GetTextRevision();
  auto moved = [&](const char* what) {
    const uint64_t now = widget->GetTextRevision();
    EXPECT_GT(now, seen) << what;
    seen = now;
  };
  widget->SetCells(1, 1, "x1");
  EXPECT_EQ(widget->GetTextRevision(), seen) << "the same text again is no change";
  widget->SetCells(1, 1, "w");
  moved("SetCells");
  widget->SetCellsView(2, 1, "v");
  moved("SetCellsView");
  widget->InsertRow(2);
  moved("InsertRow");
  widget->DeleteRow(2);
  moved("DeleteRow");
  widget->SetRowCount(4);
  moved("SetRowCount");
  widget->SetColCount(5);
  moved("SetColCount");
  widget->SetColCount(4);
  grid->SetRow(2);
  Key(widget.get(), Qt::Key_N, "n");
  moved("the editor");
  Key(widget->Editor(), Qt::Key_Escape, "\x1b");
  moved("Escape restoring the text");

  widget->SetCells(0, 2, "?");
  grid->SetRowCount(6);
  EXPECT_EQ(grid->GetCell(0, 2), "2") << "the line number written behind the wrapper's back";
  EXPECT_EQ(grid->GetCell(0, 5), "5");
}

TEST_F(QGridTest, AuthorisedCharactersFilterTheEditor) {
  Make();
  grid->SetCellAuthorizedChar(1, 1, "0123456789");
  Key(widget.get(), Qt::Key_7, "7");
  ASSERT_TRUE(widget->GetEditorMode());
  Key(widget->Editor(), Qt::Key_X, "x");
  Key(widget->Editor(), Qt::Key_8, "8");
  EXPECT_EQ(widget->Editor()->text(), "78");
  EXPECT_EQ(grid->GetCell(1, 1), "78");
}

TEST_F(QGridTest, ReadOnlyCellsDoNotOpenTheEditor) {
  Make();
  grid->SetReadOnly(2, true);
  grid->LoadLinesFromString("x1;y1;z1;x2;y2;z2", ';');
  const QPoint p = widget->CellRect(2, 1).center();
  Mouse(widget->viewport(), QEvent::MouseButtonPress, p);
  Mouse(widget->viewport(), QEvent::MouseButtonRelease, p);
  ASSERT_EQ(widget->GetCol(), 2);
  EXPECT_FALSE(widget->GetEditingOption());
  Key(widget.get(), Qt::Key_A, "a");
  EXPECT_FALSE(widget->GetEditorMode());
  EXPECT_EQ(grid->GetCell(2, 1), "y1");
}

TEST_F(QGridTest, MouseToCellCoversDataFixedAndOutsidePoints) {
  Make(4);
  struct {
    int32_t c, r;
  } cells[] = {{0, 0}, {2, 0}, {0, 3}, {1, 1}, {3, 3}};
  for (const auto& k : cells) {
    int32_t c = -2, r = -2;
    const QPoint p = widget->CellRect(k.c, k.r).center();
    widget->MouseToCell(p.x(), p.y(), c, r);
    EXPECT_EQ(c, k.c) << k.c << "," << k.r;
    EXPECT_EQ(r, k.r) << k.c << "," << k.r;
  }
  int32_t c = 0, r = 0;
  const QRect last = widget->CellRect(3, 3);
  widget->MouseToCell(last.left() + 5, last.bottom() + 10, c, r);  // below the last row
  EXPECT_EQ(c, -1);
  EXPECT_EQ(r, -1);
  widget->MouseToCell(-5, 10, c, r);
  EXPECT_EQ(c, -1);
}

TEST_F(QGridTest, PointerHintComesFromTheCellUnderIt) {
  Make();
  grid->LoadLinesFromString("a;b;c", ';');
  widget->SetHint("avant");
  Mouse(widget->viewport(), QEvent::MouseMove, widget->CellRect(2, 1).center(), Qt::NoButton);
  EXPECT_EQ(widget->GetHint(), "") << "the cell's hint (empty by default)";
}

TEST(QGridFocus, EnterAndExitIgnoreTheGridsOwnEditor) {
  QWidget window;
  auto* g = new TQStringGrid(&window);
  auto* other = new QLineEdit(&window);
  other->move(0, 200);
  g->SetEditingOption(true);
  int enters = 0, exits = 0;
  g->Events().OnEnter = [&] { ++enters; };
  g->Events().OnExit = [&] { ++exits; };
  window.show();
  window.activateWindow();
  QApplication::processEvents();
  other->setFocus();
  QApplication::processEvents();
  enters = exits = 0;
  g->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(enters, 1);
  g->SetEditorMode(true);
  ASSERT_TRUE(g->GetEditorMode());
  g->Editor()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(exits, 0) << "focus in the editor is still the grid's";
  other->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(enters, 1);
}

TEST(QGridKeys, QtKeysMapToTheVirtualKeysOfTheSamePhysicalKeys) {
  struct {
    int key;
    Qt::KeyboardModifiers mods;
    uint16_t vk;
  } table[] = {
      {Qt::Key_A, Qt::NoModifier, 65},         {Qt::Key_Z, Qt::ShiftModifier, 90},
      {Qt::Key_0, Qt::NoModifier, 48},         {Qt::Key_9, Qt::NoModifier, 57},
      {Qt::Key_0, Qt::KeypadModifier, 96},     {Qt::Key_5, Qt::KeypadModifier, 101},
      {Qt::Key_Plus, Qt::KeypadModifier, 107}, {Qt::Key_F1, Qt::NoModifier, 112},
      {Qt::Key_F11, Qt::NoModifier, 122},      {Qt::Key_Return, Qt::NoModifier, VK_RETURN},
      {Qt::Key_Enter, Qt::KeypadModifier, 13}, {Qt::Key_Tab, Qt::NoModifier, VK_TAB},
      {Qt::Key_Delete, Qt::NoModifier, 46},    {Qt::Key_Escape, Qt::NoModifier, 27},
      {Qt::Key_Space, Qt::NoModifier, 32},     {Qt::Key_Left, Qt::NoModifier, 37},
      {Qt::Key_Down, Qt::NoModifier, 40},      {Qt::Key_Backspace, Qt::NoModifier, 8},
      {Qt::Key_Eacute, Qt::NoModifier, 0},
  };
  for (const auto& t : table) EXPECT_EQ(QtKeyToVirtualKey(t.key, t.mods), t.vk) << t.key;
}

TEST(QGridSeam, SizesRowsAndSelectionWithoutAWrapper) {
  TQStringGrid g;
  EXPECT_EQ(g.GetColCount(), 5);
  EXPECT_EQ(g.GetRowCount(), 5);
  EXPECT_EQ(g.GetFixedCols(), 1);
  EXPECT_EQ(g.GetFixedRows(), 1);
  EXPECT_EQ(g.GetCol(), 1);
  EXPECT_EQ(g.GetRow(), 1);

  g.SetCells(1, 2, "b");
  g.SetCells(1, 3, "c");
  g.SetCells(9, 9, "ignored");
  EXPECT_EQ(g.GetCells(9, 9), "");
  g.InsertRow(2);
  EXPECT_EQ(g.GetRowCount(), 6);
  EXPECT_EQ(g.GetCells(1, 2), "");
  EXPECT_EQ(g.GetCells(1, 3), "b");
  g.DeleteRow(2);
  g.DeleteRow(2);
  EXPECT_EQ(g.GetCells(1, 2), "c");
  EXPECT_EQ(g.GetRowTexts(2), (std::vector<std::string>{"", "c", "", "", ""}));
  EXPECT_TRUE(g.GetRowTexts(40).empty());

  std::vector<std::pair<int, int>> asked;
  bool allow = false;
  g.Events().OnSelectCell = [&](int32_t c, int32_t r, bool& can) {
    asked.push_back({c, r});
    can = allow;
  };
  g.SetRow(3);
  EXPECT_EQ(g.GetRow(), 1) << "refused by OnSelectCell";
  allow = true;
  g.SetRow(3);
  g.SetRow(3);
  EXPECT_EQ(g.GetRow(), 3);
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{1, 3}, {1, 3}})) << "no event for no move";

  g.SetRowCount(2);
  EXPECT_EQ(g.GetRow(), 1) << "the current row follows a shrinking grid";
  g.SetFixedRows(7);
  EXPECT_EQ(g.GetFixedRows(), 1) << "fixed rows stay below the row count";
  g.SetColCount(1);
  EXPECT_EQ(g.GetFixedCols(), 0);
  g.SetColWidth(0, 40);
  EXPECT_EQ(g.GetColWidth(0), 40);
  EXPECT_EQ(g.GetColWidth(3), 0);
}

TEST_F(QGridTest, AHundredThousandRowsLoadScrollAndShiftCheaply) {
  widget = std::make_unique<TQStringGrid>();
  widget->resize(420, 300);
  grid = std::make_unique<TMyStringGrid>(widget.get());
  grid->SetColCount(4);
  grid->SetTitles("code;designation;code-barre");
  widget->show();
  std::string text;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    text += std::to_string(3400000 + i) + ";ARTICLE " + std::to_string(i) + ";" +
            std::to_string(i * 7) + ";";
  }
  text.pop_back();
  QElapsedTimer t;
  t.start();
  grid->LoadLinesFromString(text, ';');
  const qint64 loadMs = t.restart();
  ASSERT_EQ(grid->GetRowCount(), n + 1);
  EXPECT_EQ(grid->GetCell(2, n), "ARTICLE 99999");

  grid->SetTopRow(90000);
  EXPECT_EQ(grid->GetTopRow(), 90000);
  const QImage img = Grab();
  EXPECT_GT(Count(img, 2, 90000, IsInk), 5) << "the row scrolled to is drawn";
  const qint64 scrollMs = t.restart();

  for (int i = 0; i < 5; ++i) {
    grid->DeleteLine(1);
    grid->InsertEmptyLine(grid->GetRowCount(), false);
  }
  const qint64 shiftMs = t.restart();
  EXPECT_EQ(grid->GetRowCount(), n + 1);
  EXPECT_EQ(grid->GetCell(1, 1), "3400005");
  EXPECT_EQ(grid->GetCell(1, n), "");
  std::printf("load %lld ms, scroll+paint %lld ms, 5 row shifts %lld ms\n",
              static_cast<long long>(loadMs), static_cast<long long>(scrollMs),
              static_cast<long long>(shiftMs));
}

// Digit strings measured by their length give the widths of shaping them, in every font
// tried; the column widths of random catalogues are those of the shaped, per-cell path.
TEST(QGridWidths, DigitStringsAndColumnWidthsAsWideAsShaped) {
  EnsureMessenger();
  EnsureStringManager();
  std::mt19937 rng(11);
  auto digits = [&rng](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  TQStringGrid plain;
  ASSERT_TRUE(plain.DigitWidthsProven());  // else nothing below uses the shortcut
  std::vector<QFont> fonts{plain.font()};
  for (const char* family : {"Monospace", "Serif", "Sans Serif"})
    for (int size : {7, 9, 13, 20}) {
      QFont f(family, size);
      f.setBold(size == 13);
      f.setItalic(size == 20);
      fonts.push_back(f);
    }
  int proven = 0;
  for (const QFont& f : fonts) {
    TQStringGrid fast, shaped;
    fast.setFont(f);
    shaped.setFont(f);
    shaped.SetDigitShortcut(false);
    proven += fast.DigitWidthsProven();
    for (size_t n = 1; n <= 30; ++n)
      for (int k = 0; k < 8; ++k) {
        const std::string text = k == 7 ? digits(n) + " " : digits(n);
        ASSERT_EQ(fast.TextWidth(text), shaped.TextWidth(text))
            << f.toString().toStdString() << ": " << text;
      }
  }
  EXPECT_GT(proven, 1);

  for (int round = 0; round < 4; ++round) {
    TQStringGrid fastWidget, shapedWidget;
    shapedWidget.SetDigitShortcut(false);
    std::vector<std::unique_ptr<TMyStringGrid>> grids;
    grids.push_back(std::make_unique<TMyStringGrid>(&fastWidget));
    grids.push_back(
        std::make_unique<TMyStringGrid>(&shapedWidget, nullptr, TAttributeStorage::PerCell));
    std::string text;
    const int rows = 50 + static_cast<int>(rng() % 2000);
    for (int i = 0; i < rows; ++i) {
      text += digits(7) + ";DESIGNATION " + std::to_string(rng() % 100000) + " CPR B/" +
              std::to_string(rng() % 30) + ";" + digits(13) + (i % 3 ? "" : " " + digits(13));
      if (i + 1 < rows) text += ";";
    }
    for (auto& g : grids) {
      g->GetGrid()->SetWidth(300 + round * 200);
      g->SetColCount(4);
      g->SetTitles("code;designation;code-barre");
      g->LoadLinesFromString(text, ';');
      g->AutoSize();
    }
    for (int32_t c = 0; c < 4; ++c)
      EXPECT_EQ(fastWidget.GetColWidth(c), shapedWidget.GetColWidth(c)) << "column " << c;
    EXPECT_EQ(grids[0]->FirstAttributeDifference(*grids[1]), "");
    grids.clear();
  }
}

}  // namespace

TAVELO_QT_TEST_MAIN()

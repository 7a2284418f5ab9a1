// The station read at a desk's screen size (given on the command line: 1366x768, 1280x1024)
// under a real window manager, with the samples that ./run.sh serves: every quantity and
// invoice number of the results grid painted whole and on screen, a designation cut only at
// its end, the followed invoices whole, the trace window whole on screen with its text area
// following its size. Screenshots are written to the working directory.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_station.h"
#include "lsound_unit.h"
#include "qgrid_canvas.h"
#include "qgrid_widget.h"
#include "qmessagebox_box.h"
#include "qtimer_adapter.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"
#include "xvfb_main.h"
#include "xvfb_pixels.h"
#include "xvfb_station.h"

namespace {

std::string gScreen = "1366x768";

using e2e::WaitFor;

constexpr auto& Type = XTypeAtScannerSpeed;

class LayoutOnXvfb : public xvfb::TStationOnXvfb {
 protected:
  void SetUp() override {
    box = std::make_unique<TQtMessageBox>();
    UseSeams(box.get());
    ASSERT_TRUE(tmp.isValid());
    // The samples of ./run.sh.
    ASSERT_TRUE(bo.Start(tmp.filePath("bo"), {"--bind", "127.0.0.1", "--samples",
                                              QString(TAVELO_SOURCE_DIR) + "/backoffice/samples"}))
        << bo.Output();
    e2e::WriteStationSettings(bo);
    e2e::CopyReferenceTables();
    // As the program starts them: the main window, then the trace window kept clear of it.
    ASSERT_NO_FATAL_FAILURE(OpenWindows({.traceClearOfMain = true, .traceExposed = true}));
    ASSERT_NO_FATAL_FAILURE(WaitArticles());
    ASSERT_NO_FATAL_FAILURE(FocusStation());
    if (box->Showing()) {
      ASSERT_TRUE(XDo({"key", "Escape"}));
    }
  }

  void TearDown() override {
    xvfb::TStationOnXvfb::TearDown();
    box.reset();
  }

  // Types a scan or an entry and Enter; waits until it is handled.
  void Enter(const QString& Text) {
    ASSERT_TRUE(Type(Text));
    EndEntry(Text);
  }
  void Follow(const QString& Number, int Followed) {
    Enter(Number);
    ASSERT_TRUE(WaitFor([&] {
      return form->AwaitedInvoices.empty() && form->FollowedFactures->GetCount() == Followed;
    })) << Number.toStdString();
  }

  // The screen as the operator sees it within a second: the main window in front (the trace
  // window behind it, when it opened over it).
  void Shot(const QString& Name) {
    ASSERT_TRUE(XDo({"windowactivate", "--sync", QString::number(form->winId())}));
    // Everything painted as it stands now (the entry field emptied by the last Enter).
    QApplication::processEvents();
    form->repaint();
    const QRect under = trace->frameGeometry();
    QImage shot;
    const bool front = WaitFor([&] {
      shot = xvfb::Screen();
      const QImage window = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
      int same = 0, points = 0;
      for (int i = 1; i < 8; ++i) {
        const QPoint at(under.left() + under.width() * i / 8, under.top() + under.height() * i / 8);
        const QPoint local = form->mapFromGlobal(at);
        if (!window.rect().contains(local) || !shot.rect().contains(at)) continue;
        ++points;
        same += (shot.pixel(at) & 0xFFFFFF) == (window.pixel(local) & 0xFFFFFF);
      }
      return same == points;
    });
    EXPECT_TRUE(front);
    xvfb::SaveShot(shot, Name);
  }

  // Every line of the results grid read back as painted: quantities and invoice numbers
  // whole, inside their cells, on screen; a designation whole or cut at its end only.
  void ExpectResultsWhole(int Lines) {
    TQStringGrid* grid = form->RechercheResults_StringGrid;
    TMyStringGrid& results = *form->MyRechercheResults_StringGrid;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Cells are placed in the grid's client coordinates (the title row included).
    const QRect client = grid->contentsRect();
    int lines = 0;
    for (int32_t r = 1; r < results.GetRowCount(); ++r) {
      for (int32_t c = 1; c <= 3; ++c) {
        const std::string text = results.GetCell(c, r);
        if (text.empty()) continue;
        SCOPED_TRACE("row " + std::to_string(r) + " col " + std::to_string(c) + ": " + text);
        const std::string shown = form->ResultText(c, r);
        const TGridCellFont f = results.GetCellFont(c, r);
        QFont font = GridFontWithSize(grid->font(), grid->GetFont().Size, f.Size);
        font.setBold((f.Style & fsBold) != 0);
        const int width = QFontMetrics(font).horizontalAdvance(QString::fromStdString(shown));
        const QRect cell = grid->CellRect(c, r);
        EXPECT_LE(width, cell.width());
        EXPECT_TRUE(client.contains(cell))
            << cell.x() << "," << cell.y() << " " << cell.width() << "x" << cell.height();
        EXPECT_TRUE(screen.contains(xvfb::OnScreen(grid, cell)));
        if (c == 2) {
          const std::string ellipsis = "\u2026";
          if (shown != text) {
            ASSERT_GT(shown.size(), ellipsis.size());
            EXPECT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis);
            EXPECT_EQ(text.rfind(shown.substr(0, shown.size() - ellipsis.size()), 0), 0u);
          }
        } else {
          EXPECT_EQ(shown, text);
          ++lines;
        }
      }
    }
    EXPECT_GE(lines, Lines);
    // The followed invoices, one line each, whole.
    const QFontMetrics memo(form->FollowedFactures_Memo->font());
    for (const std::string& line : form->MemoLines())
      EXPECT_LE(memo.horizontalAdvance(QString::fromStdString(line)),
                form->FollowedFactures_Memo->viewport()->width())
          << line;
  }

  std::unique_ptr<TQtMessageBox> box;
};

TEST_F(LayoutOnXvfb, EveryQuantityAndInvoiceNumberWholeOnScreen) {
  const QString size = QString::fromStdString(gScreen);
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(
      WaitFor([&] { return form->isMaximized() && form->width() > available.width() - 20; }));

  // The tour of the README: an invoice, a product no invoice wants, a wanted pack.
  Follow("37160", 1);
  Enter(",3400930033302");
  Enter(",01034009327311211728123110LOT2024A");
  ASSERT_EQ(form->LastVerdict().Verdict, TVerdict::Good)
      << form->Verdict_Label->text().toStdString() << " "
      << TTavelo_Form::Caption(form->MultiCode_Label);
  Shot("station-" + size + "-tour.png");
  ExpectResultsWhole(2);

  // A busy desk: four invoices, products with long designations, stock lines.
  Follow("37161", 2);
  Follow("37163", 3);
  Follow("37164", 4);
  for (const char* code : {"3226880", "3045492", "3607790", "3962580", "3164245", "3299904",
                           "3563360", "3926206", "3910659"})
    Enter(code);
  Shot("station-" + size + ".png");
  ExpectResultsWhole(16);

  // The trace window whole on the screen; its text area follows its size.
  ASSERT_TRUE(WaitFor([&] { return available.contains(trace->frameGeometry()); }, 5000))
      << trace->frameGeometry().x() << "," << trace->frameGeometry().y() << " "
      << trace->frameGeometry().width() << "x" << trace->frameGeometry().height();
  const QSize margins = trace->size() - trace->Trace_Memo->size();
  trace->resize(trace->width() + 200, trace->height() + 150);
  ASSERT_TRUE(WaitFor([&] { return trace->size() - trace->Trace_Memo->size() == margins; }, 5000))
      << trace->Trace_Memo->width() << "x" << trace->Trace_Memo->height();
  EXPECT_EQ(trace->Trace_Memo->pos(), QPoint(6, 24));
}

}  // namespace

// test_xvfb_layout --screen=WxH [gtest options]
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--screen=", 0) == 0) gScreen = a.substr(9);
  }
  return RunTestsOnXvfb(argc, argv, "test_xvfb_layout", "us", true, gScreen + "x24");
}

// The station's windows on a real X display (Xvfb, Qt's xcb platform) against the reference
// back office, driven by keys sent through the X server to whichever window has the focus:
// the verdict painted on screen (cell and large mark) and heard, the keyboard brought back
// from the trace window by the refocus timer, a typed carriage return taken as Enter, the
// group separator typed as Ctrl+].
// Screenshots of each state are written to the working directory.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_station.h"
#include "lclock_unit.h"
#include "lsound_unit.h"
#include "qgrid_widget.h"
#include "qtimer_adapter.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"
#include "xvfb_main.h"
#include "xvfb_pixels.h"
#include "xvfb_station.h"

namespace {

const QRgb kGreen = qRgb(0, 128, 0);
const QRgb kRed = qRgb(255, 0, 0);

using e2e::DataMatrix;
using e2e::WaitFor;
using xvfb::OnScreen;
using xvfb::Screen;
using xvfb::Share;

class StationOnXvfb : public xvfb::TStationOnXvfb {
 protected:
  void SetUp() override {
    UseSeams(&box);
    StartBackOffice({xvfb::kArticles, xvfb::kInvoices, "", ""});
  }

  // Keys through the X server: the text, then, once the entry field holds all of it, the end
  // key; done when the entry field is empty again.
  void Scan(const std::string& Text, const QString& EndKey = "Return") {
    const QString text = QString::fromStdString(Text);
    ASSERT_TRUE(XType(text, ""));
    EndEntry(text, EndKey);
  }

  void Follow(const std::string& Text, size_t Lines) {
    Scan(Text);
    ASSERT_TRUE(WaitFor([&] {
      return form->AwaitedInvoices.empty() && form->MemoLines().size() == Lines;
    })) << bo.Output();
  }

  QRect VerdictCell() {
    TQStringGrid* grid = form->RechercheResults_StringGrid;
    const int32_t last = form->MyRechercheResults_StringGrid->GetRowCount() - 1;
    return OnScreen(grid, grid->CellRect(CONST_VERDICT_COL, last));
  }
  QRect Mark() { return OnScreen(form.get(), form->Verdict_Label->geometry()); }

  // Waits until the verdict cell and the mark show Colour on screen.
  void ExpectVerdictOnScreen(QRgb Colour, const char* Words, const QString& Shot) {
    QImage shot;
    const bool seen = WaitFor(
        [&] {
          shot = Screen();
          // The cell's verdict is a frame around its text (the text keeps the cell's white).
          return Share(shot, VerdictCell(), Colour) > 0.15 && Share(shot, Mark(), Colour) > 0.4;
        },
        5000);
    xvfb::SaveShot(shot, Shot);
    EXPECT_TRUE(seen) << "cell " << Share(shot, VerdictCell(), Colour) << ", mark "
                      << Share(shot, Mark(), Colour);
    // The words are there too, white on the colour, for an operator who does not see colours.
    EXPECT_TRUE(form->Verdict_Label->text().contains(Words));
    EXPECT_GT(Share(shot, Mark(), qRgb(255, 255, 255)), 0.05);
    // Large: taller than the entry field, clear of every other control.
    EXPECT_GT(form->Verdict_Label->height(), 2 * form->BarCode_Edit->height());
    EXPECT_GT(QFontMetrics(form->Verdict_Label->font()).height(),
              2 * QFontMetrics(form->BarCode_Edit->font()).height());
    for (QWidget* w : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (w == form->Verdict_Label || !w->isVisible()) continue;
      EXPECT_FALSE(w->geometry().intersects(form->Verdict_Label->geometry()))
          << w->objectName().toStdString();
    }
  }

  TRecordingMessageBox box;
};

TEST_F(StationOnXvfb, VerdictsArePaintedInTheGridAndTheMarkAndHeard) {
  StartStation();
  FocusStation();
  Follow("37160", 1);
  const uint64_t followed = Clock().TickMs();
  EXPECT_FALSE(form->Verdict_Label->isVisible());

  // First product scan since start-up: red.
  Scan(",3400930033302");
  ExpectVerdictOnScreen(kRed, "NON", "verdict-first-scan-red.png");

  // A DataMatrix of a wanted article, expiring within 180 days: green, with the warning
  // beside the mark.
  Scan(DataMatrix("3400932954506", QDate::currentDate().addDays(100), "LOT42"));
  EXPECT_TRUE(form->Peremption_Label->isVisible());
  ExpectVerdictOnScreen(kGreen, "OUI", "verdict-wanted-green.png");
  EXPECT_EQ(Share(Screen(), VerdictCell(), kRed), 0);

  // The same scan again: red.
  Scan(DataMatrix("3400932954506", QDate::currentDate().addDays(100), "LOT42"));
  ExpectVerdictOnScreen(kRed, "NON", "verdict-repeat-red.png");
  EXPECT_EQ(Share(Screen(), Mark(), kGreen), 0);

  EXPECT_EQ(sound.played, (std::vector<TVerdict>{TVerdict::Bad, TVerdict::Good, TVerdict::Bad}));

  // The next scan that is no product takes the mark away.
  const QRect wasMark = Mark();
  // Read again a second or more after it was followed: no longer followed.
  ASSERT_TRUE(WaitFor([&] { return Clock().TickMs() >= followed + CONST_MEME_LECTURE_MS; }));
  Follow("37160", 0);
  EXPECT_FALSE(form->Verdict_Label->isVisible());
  ASSERT_TRUE(WaitFor([&] { return Share(Screen(), wasMark, kRed) == 0; }, 3000));
  EXPECT_EQ(sound.played.size(), 3u);
}

TEST_F(StationOnXvfb, ScanTypedWhileTheTraceWindowIsActiveReachesTheEntryAfterOneRefocusTick) {
  StartStation();
  form->Button4Click();  // only the tick below runs
  ASSERT_FALSE(form->BackToSaisie_Timer->Enabled());

  // The operator clicked the trace window: it has the keyboard, yet what is typed goes on to
  // the entry field.
  ASSERT_TRUE(XFocus(trace->winId()));
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == trace.get(); }, 5000));
  trace->Trace_Memo->setFocus();
  ASSERT_TRUE(XType("zzz", ""));
  ASSERT_TRUE(WaitFor([&] { return form->BarCode_Edit->text() == "zzz"; }, 5000));
  EXPECT_FALSE(trace->Trace_Memo->toPlainText().contains("z"));
  form->BarCode_Edit->clear();

  form->BackToSaisie_TimerTimer();
  ASSERT_TRUE(WaitFor(
      [&] { return QApplication::activeWindow() == form.get() && form->BarCode_Edit->hasFocus(); },
      5000));
  Follow("37160", 1);
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37160  PHARMACIE DE LA MAIRIE"});
  // Nothing of the scan went into the trace window.
  EXPECT_FALSE(trace->Trace_Memo->toPlainText().contains(QRegularExpression("(?<!FA)3716")));
  form->FollowedFactures_Memo->repaint();  // the memo as it stands, for the picture
  Screen().save(QDir::current().filePath("refocus-from-trace-window.png"));

  form->Button4Click();
  EXPECT_TRUE(form->BackToSaisie_Timer->Enabled());
}

TEST_F(StationOnXvfb, TypedCarriageReturnIsEnter) {
  StartStation();
  FocusStation();
  // Ctrl+M types the character 13: an invoice number, then a product, each ended by it.
  Scan("37160", "ctrl+m");
  ASSERT_TRUE(WaitFor([&] { return form->FollowedFactures->GetCount() == 1; })) << bo.Output();
  Scan(",3400932742417", "ctrl+m");
  EXPECT_EQ(TTavelo_Form::Caption(form->MultiCode_Label), "3274241");
  EXPECT_EQ(sound.played, std::vector<TVerdict>{TVerdict::Bad});
  // Other control keys are still typed as before: Ctrl+A selects, it does not scan.
  ASSERT_TRUE(XType("37161", ""));
  ASSERT_TRUE(WaitFor([&] { return form->BarCode_Edit->text() == "37161"; }, 5000));
  ASSERT_TRUE(XDo({"key", "ctrl+a"}));
  ASSERT_TRUE(WaitFor([&] { return form->BarCode_Edit->selectedText() == "37161"; }, 5000));
  EXPECT_EQ(form->MemoLines().size(), 1u);
}

TEST_F(StationOnXvfb, SoundSwitchedOffInTheSettingsLeavesTheVerdictSeen) {
  StartStation(std::string(CONST_SON_VERDICT_KEY) + "=0");
  EXPECT_FALSE(form->VerdictSoundOn());
  FocusStation();
  Follow("37160", 1);
  Scan(",3400930033302");
  Scan(",3400932742417");
  ExpectVerdictOnScreen(kGreen, "OUI", "verdict-green-sound-off.png");
  EXPECT_TRUE(sound.played.empty());
}

}  // namespace

int main(int argc, char** argv) {
  return RunTestsOnXvfb(argc, argv, "test_xvfb_station");
}

// A keyboard-wedge scanner types the group separator of a serialised pack as Ctrl+]: through
// the X server it reaches the entry field, and the lot, expiry and serial are read and sent.
TEST_F(StationOnXvfb, GroupSeparatorChordThroughTheXServerReachesTheDecoder) {
  StartStation();
  FocusStation();
  Follow("37160", 1);
  const QDate expiry = QDate::currentDate().addYears(2);
  const std::string yymmdd = expiry.toString("yyMMdd").toStdString();
  ASSERT_TRUE(
      XType(",0103400932954506"
            "10LOT42",
            ""));
  ASSERT_TRUE(XDo({"key", "ctrl+bracketright"}));
  ASSERT_TRUE(XType("21SER99", ""));
  ASSERT_TRUE(XDo({"key", "ctrl+bracketright"}));
  ASSERT_TRUE(XType(QString::fromStdString("17" + yymmdd), ""));
  const QString typed = QString::fromStdString(
      ",0103400932954506"
      "10LOT42\x1d"
      "21SER99\x1d"
      "17" +
      yymmdd);
  ASSERT_NO_FATAL_FAILURE(EndEntry(typed));

  EXPECT_EQ(TTavelo_Form::Caption(form->MultiCode_Label), "3295450   N° de série SER99");
  std::vector<std::vector<std::string>> lots;
  ASSERT_TRUE(WaitFor([&] {
    lots = bo.Query("SELECT code, lot, peremption, factures FROM lots ORDER BY id");
    return !lots.empty();
  })) << bo.Output();
  EXPECT_EQ(
      lots,
      (std::vector<std::vector<std::string>>{
          {"3400932954506", "LOT42", expiry.toString("yyyy/MM/dd").toStdString(), "FA37160"}}));
}

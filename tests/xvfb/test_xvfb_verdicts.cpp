// Each kind of product scan, typed through a real X server into the station (Xvfb, Qt's xcb
// platform) against the reference back office: the mark and its reason as the screen shows
// them (compared with the mark drawn apart from the screen), the verdict frame around the
// results grid's last cell with its text on the cell's white, and, in the back office, only
// the lots that are right.
// Screenshots of each state are written to the working directory.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "e2e_station.h"
#include "lsound_unit.h"
#include "lverdict_unit.h"
#include "qgrid_widget.h"
#include "qtimer_adapter.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"
#include "xvfb_main.h"
#include "xvfb_pixels.h"
#include "xvfb_station.h"

namespace {

using e2e::WaitFor;
using xvfb::OnScreen;
using xvfb::Screen;
using xvfb::Share;
using xvfb::ToRgb;

TColor ToTColor(QRgb C) {
  return static_cast<TColor>(qRed(C)) | (static_cast<TColor>(qGreen(C)) << 8) |
         (static_cast<TColor>(qBlue(C)) << 16);
}

// The share of the pixels of two images of one size that differ.
double Difference(const QImage& A, const QImage& B) {
  if (A.size() != B.size() || A.isNull()) return 1;
  int n = 0;
  for (int y = 0; y < A.height(); ++y)
    for (int x = 0; x < A.width(); ++x)
      if ((A.pixel(x, y) & 0xFFFFFF) != (B.pixel(x, y) & 0xFFFFFF)) ++n;
  return static_cast<double>(n) / (A.width() * A.height());
}

class VerdictsOnXvfb : public xvfb::TStationOnXvfb {
 protected:
  void SetUp() override {
    UseSeams(&box);
    ASSERT_NO_FATAL_FAILURE(StartBackOffice({xvfb::kArticles, xvfb::kInvoices, "", ""}));
    ASSERT_NO_FATAL_FAILURE(OpenWindows());
    ASSERT_NO_FATAL_FAILURE(WaitArticles());
    FocusStation();
  }

  // Keys through the X server; "|" in Text stands for the group separator, typed as Ctrl+].
  void Scan(const std::string& Text) {
    QString expected;
    size_t from = 0;
    while (true) {
      const size_t bar = Text.find('|', from);
      const QString piece = QString::fromStdString(Text.substr(from, bar - from));
      ASSERT_TRUE(XType(piece, ""));
      expected += piece;
      if (bar == std::string::npos) break;
      ASSERT_TRUE(XDo({"key", "ctrl+bracketright"}));
      expected += QChar(CONST_GS1_GROUP_SEPARATOR);
      from = bar + 1;
    }
    EndEntry(expected);
  }

  QRect Mark() { return OnScreen(form.get(), form->Verdict_Label->geometry()); }
  QRect Cell(int32_t Col) {
    TQStringGrid* grid = form->RechercheResults_StringGrid;
    const int32_t last = form->MyRechercheResults_StringGrid->GetRowCount() - 1;
    return OnScreen(grid, grid->CellRect(Col, last));
  }

  // The mark as it should look: the words drawn by a label of the mark's font, colours and
  // size, away from the screen.
  QImage ExpectedMark(const std::string& Words) {
    QLabel ref;
    ref.setFont(form->Verdict_Label->font());
    ref.setPalette(form->Verdict_Label->palette());
    ref.setAutoFillBackground(true);
    ref.setAlignment(form->Verdict_Label->alignment());
    ref.setTextFormat(Qt::PlainText);
    ref.setText(QString::fromStdString(Words));
    ref.resize(form->Verdict_Label->size());
    return ref.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  // Waits until the screen shows the mark of Verdict with the words of Reason, and checks
  // the verdict frame of the results grid's last row (or its absence, for a scan that named
  // no article).
  void ExpectOnScreen(TVerdict Verdict, TVerdictReason Reason, const QString& Shot,
                      bool GridVerdict = true) {
    const std::string words = VerdictMarkText({Verdict, Reason});
    const QRgb colour = ToRgb(Verdict == TVerdict::Good ? CONST_COULEUR_VERDICT_BON
                                                        : CONST_COULEUR_VERDICT_MAUVAIS);
    QImage shot;
    double difference = 1;
    const bool seen = WaitFor(
        [&] {
          shot = Screen();
          difference = Difference(shot.copy(Mark()), ExpectedMark(words));
          return difference < 0.002;
        },
        5000);
    xvfb::SaveShot(shot, Shot);
    EXPECT_TRUE(seen) << words << ": " << difference << " of the mark's pixels differ";
    EXPECT_EQ(form->Verdict_Label->text().toStdString(), words);
    EXPECT_GT(Share(shot, Mark(), colour), 0.4);
    EXPECT_GT(Share(shot, Mark(), qRgb(255, 255, 255)), 0.03);

    const QRect cell = Cell(CONST_VERDICT_COL);
    const QRect band = Cell(0);
    if (!GridVerdict) {
      // The last row is an earlier scan's: it shows no verdict at all.
      for (QRgb c : {ToRgb(CONST_COULEUR_VERDICT_BON), ToRgb(CONST_COULEUR_VERDICT_MAUVAIS)}) {
        EXPECT_EQ(Share(shot, cell, c), 0);
        EXPECT_EQ(Share(shot, band, c), 0);
      }
      return;
    }
    // As visible as a filled cell at a glance: a solid band in the fixed column and a frame
    // around the cell.
    EXPECT_GT(Share(shot, band, colour), 0.9);
    const TVerdictFrame frame = VerdictFrame(cell.height());
    EXPECT_GT(Share(shot, cell, colour), 0.15);
    const QRect inner = cell.adjusted(frame.Side, frame.TopBottom, -frame.Side, -frame.TopBottom);
    for (const QRect& edge :
         {QRect(cell.left(), cell.top(), cell.width(), frame.TopBottom),
          QRect(cell.left(), cell.bottom() - frame.TopBottom + 1, cell.width(), frame.TopBottom),
          QRect(cell.left(), cell.top(), frame.Side, cell.height()),
          QRect(cell.right() - frame.Side + 1, cell.top(), frame.Side, cell.height())})
      EXPECT_EQ(Share(shot, edge, colour), 1.0);
    // Inside the frame, no verdict colour: the text stands on the cell's own white, with the
    // contrast it has there.
    EXPECT_EQ(Share(shot, inner, colour), 0);
    const TGridCellFont font = form->MyRechercheResults_StringGrid->GetCellFont(
        CONST_VERDICT_COL, form->MyRechercheResults_StringGrid->GetRowCount() - 1);
    EXPECT_GT(Share(shot, inner, ToRgb(font.Color)), 0.005) << "text colour " << font.Color;
    const QRgb ground = shot.pixel(inner.left() + 1, inner.top() + 1);
    EXPECT_GE(ContrastRatio(font.Color, ToTColor(ground)),
              ContrastRatio(font.Color, 0xFFFFFF) - 1e-9);
  }

  size_t Lots() const { return bo.Query("SELECT lot FROM lots").size(); }

  TRecordingMessageBox box;
};

TEST_F(VerdictsOnXvfb, EveryKindOfScanShowsItsMarkAndReason) {
  using R = TVerdictReason;
  using V = TVerdict;
  Scan("37160");
  // Followed once its reply has come (the memo shows it awaited before that).
  ASSERT_TRUE(WaitFor([&] {
    return form->AwaitedInvoices.empty() && form->FollowedFactures->GetCount() == 1;
  })) << bo.Output();
  const QDate today = QDate::currentDate();
  const std::string far = today.addYears(2).toString("yyMMdd").toStdString();
  const std::string para = ",0103400932954506";

  Scan(para + "17" + far + "10FIRST");
  ExpectOnScreen(V::Bad, R::FirstProduct, "mark-first.png");
  Scan(",3400930033302");
  ExpectOnScreen(V::Bad, R::NotWanted, "mark-not-wanted.png");
  Scan(para + "17" + far + "10GOOD1");
  ExpectOnScreen(V::Good, R::Wanted, "mark-wanted.png");
  Scan(para + "17" + far + "10GOOD1");
  ExpectOnScreen(V::Bad, R::SameProduct, "mark-repeat.png");

  // An expired pack wanted by the invoice: never OUI, its date shown large and apart.
  Scan(",3400932742417");
  Scan(para + "17200131" + "10V02");
  ExpectOnScreen(V::Bad, R::Expired, "mark-expired.png");
  EXPECT_EQ(TTavelo_Form::Caption(form->Peremption_Label),
            "PÉRIMÉ depuis le " +
                QLocale().toString(QDate(2020, 1, 31), QLocale::ShortFormat).toStdString());
  EXPECT_GT(form->Peremption_Label->font().pixelSize(),
            2 * form->MultiCode_Label->fontInfo().pixelSize());

  // An impossible date and a lot the payloads cannot carry: refused on screen, no box.
  Scan(",3400932742417");
  Scan(para + "17261323" + "10M13|21S");
  ExpectOnScreen(V::Bad, R::ImpossibleDate, "mark-bad-date.png");
  EXPECT_TRUE(form->Peremption_Label->isVisible());
  EXPECT_EQ(TTavelo_Form::Caption(form->Peremption_Label),
            "Date de péremption impossible (23/13/26) : lot refusé");
  Scan(",3400932742417");
  Scan(para + "17" + far + "10A;B|21S");
  ExpectOnScreen(V::Bad, R::LotRefused, "mark-lot-refused.png");

  // Codes the station does not know, of every shape: the mark says so, the grid's last row
  // keeps no verdict of an earlier scan.
  for (const char* unknown : {",3400939999999", ",3999999", ",1234567890128",
                              ",0104012345678901172806301"
                              "0L1",
                              ",0103401932954506172806301"
                              "0L2",
                              ",XYZ-UNKNOWN"}) {
    SCOPED_TRACE(unknown);
    Scan(unknown);
    ExpectOnScreen(V::Bad, R::Unknown, "mark-unknown.png", false);
  }
  // One sound per mark.
  EXPECT_EQ(sound.played.size(), 16u);

  // The back office holds the first scan's lot and the good one (the repeat's report is the
  // same fact, recorded once).
  EXPECT_TRUE(WaitFor([&] { return Lots() == 2; })) << bo.Output();
  EXPECT_EQ(bo.QueryColumn("SELECT lot FROM lots ORDER BY id"),
            (std::vector<std::string>{"FIRST", "GOOD1"}));
  EXPECT_TRUE(box.texts.size() <= 1);  // the start-up notice only
}

}  // namespace

int main(int argc, char** argv) {
  return RunTestsOnXvfb(argc, argv, "test_xvfb_verdicts");
}

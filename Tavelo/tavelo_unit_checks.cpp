// Product scan checks: the results grid lines, the verdict, the expiry warning and the
// reports of scans, CIP13 codes, lots and expiry dates to the back office.
#include <QDate>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "qgrid_widget.h"
#include "tavelo_unit.h"

namespace {

// The calendar date of a date-time number (days since 1899-12-30).
QDate ToQDate(TDateTime aDateTime) {
  // The day count is floored first, so the time of day is dropped: 1.75 gives 1899-12-31. A
  // negative value floors downward, so -0.5 gives 1899-12-29.
  return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(aDateTime)));
}

}  // namespace

// This is a prefix search on the "code" column, so a short code can return several rows, or none.
void TTavelo_Form::FindArticleRows(const std::string& aCode, TGridResultList& Rows) const {
  MyArticles_StringGrid->FindCellsBeginsBy(aCode, &Rows, "code");
}

// The results grid is a log of constant length. Row 1 is deleted and an empty row is appended at
// the end, so the grid keeps its row count. Each non-fixed column c gets the field of laLigne that
// SM->GetField returns for index c. Every later styling step works on this new last row.
void TTavelo_Form::AjouterLigneResultatRecherche(const std::string& laLigne) {
  TMyStringGrid& grid = *MyRechercheResults_StringGrid;
  grid.DeleteLine(1);
  grid.InsertEmptyLine(grid.GetRowCount(), false);
  const int32_t last = grid.GetRowCount() - 1;
  for (int32_t c = grid.GetFixedCols(); c < grid.GetColCount(); ++c)
    grid.SetCell(c, last, SM->GetField(laLigne, c, CONST_USUAL_LIST_SEPARATOR));
  // Widths are fitted again after each line because the new texts may be wider than any before.
  FitResultsColumns();
}

// Only column 2 (the designation) is styled. Call this right after the line is added, because it
// always styles the last row.
void TTavelo_Form::StyleArticleLine() {
  TMyStringGrid& grid = *MyRechercheResults_StringGrid;
  const int32_t last = grid.GetRowCount() - 1;
  grid.SetCellTextColor(2, last, CONST_COULEUR_ARTICLE);
  grid.SetCellFontSize(2, last, fFontSizeNormal);
  grid.SetCellFontStyle(2, last, fsBold);
  FitResultsColumns();
}

// Column 1 (the quantity) gets the big font in QuantiteColor, column 2 gets ClientColor, and
// column 3 (the invoice number) keeps its colour. All three columns are set to bold.
void TTavelo_Form::StyleFactureLine(TColor QuantiteColor, TColor ClientColor) {
  TMyStringGrid& grid = *MyRechercheResults_StringGrid;
  const int32_t last = grid.GetRowCount() - 1;
  grid.SetCellTextColor(1, last, QuantiteColor);
  grid.SetCellFontSize(1, last, fFontSizeBig);
  grid.SetCellFontStyle(1, last, fsBold);
  grid.SetCellTextColor(2, last, ClientColor);
  grid.SetCellFontSize(2, last, fFontSizeNormal);
  grid.SetCellFontStyle(2, last, fsBold);
  grid.SetCellFontSize(3, last, fFontSizeNormal);
  grid.SetCellFontStyle(3, last, fsBold);
  FitResultsColumns();
}

// A stock line and a wanted line differ only in their two colours.
void TTavelo_Form::AddInvoiceLine(const TResultLine& Line) {
  AjouterLigneResultatRecherche(Line.RowText());
  if (Line.Stock)
    StyleFactureLine(CONST_COULEUR_STOCK_QUANTITE, CONST_COULEUR_STOCK_CLIENT);
  else
    StyleFactureLine(CONST_COULEUR_VOULU_QUANTITE, CONST_COULEUR_VOULU_CLIENT);
}

// ArticleRow indexes the article grid, not the results grid. Two lines are logged: a separator,
// then the designation. Only the designation line gets the article style.
void TTavelo_Form::ShowArticle(const std::string& Code, int32_t ArticleRow) {
  const std::string designation =
      MyArticles_StringGrid->GetCellFromColName("designation", ArticleRow);
  SetCaption(MultiCode_Label, Code);
  SetCaption(MultiDesignation_Label, designation);
  AjouterLigneResultatRecherche(";--------------;");
  AjouterLigneResultatRecherche(";" + designation + ";");
  StyleArticleLine();
}

// PaintVerdict later reads this background to decide whether a row carries a verdict frame.
void TTavelo_Form::MarkVerdict(TColor Verdict) {
  TMyStringGrid& grid = *MyRechercheResults_StringGrid;
  grid.SetBackgroundColor(CONST_VERDICT_COL, grid.GetRowCount() - 1, Verdict);
}

// The grid is repainted before the mark and the sound, so the verdict colour is visible at once.
void TTavelo_Form::ShowVerdict(const TVerdictMark& Verdict) {
  const bool bon = Verdict.Verdict == TVerdict::Good;
  const TColor colour = bon ? CONST_COULEUR_VERDICT_BON : CONST_COULEUR_VERDICT_MAUVAIS;
  fLastVerdict = Verdict;
  MarkVerdict(colour);
  RechercheResults_StringGrid->Repaint();

  // The mark: white words on the verdict's colour, read from afar and without the colour;
  // under NON, why.
  QPalette p = Verdict_Label->palette();
  p.setColor(QPalette::Window, TColorToQColor(colour, p));
  p.setColor(QPalette::WindowText, Qt::white);
  Verdict_Label->setPalette(p);
  Verdict_Label->setTextFormat(Qt::PlainText);
  Verdict_Label->setText(QString::fromStdString(VerdictMarkText(Verdict)));
  Verdict_Label->show();
  // PlaceVerdict must run after show(), because it returns early while the label is hidden.
  PlaceVerdict();
  Verdict_Label->repaint();
  if (!bon) M->Mess("Verdict NON :", VerdictReasonText(Verdict.Reason));

  if (fVerdictSoundOn) GetSoundPlayer()->PlayVerdict(Verdict.Verdict);
}

// ShowVerdict marks the last row red through MarkVerdict. Clearing the background again afterwards
// leaves that earlier scan's row uncoloured, while the mark and the sound still say the scan is
// unknown.
void TTavelo_Form::ShowUnknown(TVerdictReason Reason) {
  // The last row belongs to an earlier scan: it keeps no verdict colour.
  TMyStringGrid& grid = *MyRechercheResults_StringGrid;
  grid.SetBackgroundColor(CONST_VERDICT_COL, grid.GetRowCount() - 1, grid.GetDefaultBackColor());
  ShowVerdict({TVerdict::Bad, Reason});
  grid.SetBackgroundColor(CONST_VERDICT_COL, grid.GetRowCount() - 1, grid.GetDefaultBackColor());
  RechercheResults_StringGrid->Repaint();
}

namespace {

// A cell counts as a verdict cell only when its background equals one of the two verdict colours.
// Any other background, the default included, does not.
bool IsVerdictColour(TColor Colour) {
  return Colour == CONST_COULEUR_VERDICT_BON || Colour == CONST_COULEUR_VERDICT_MAUVAIS;
}

}  // namespace

// The method does nothing until the grid has its four columns. The fixed column is sized to the
// digits of the row count: with 23 rows it is the width of "23" plus 2*3+1. ResultsColumnWidths
// splits the viewport between the columns.
void TTavelo_Form::FitResultsColumns() {
  TMyStringGrid* grid = MyRechercheResults_StringGrid.get();
  if (!grid || grid->GetColCount() < 4) return;
  IGridCanvas& canvas = RechercheResults_StringGrid->GetCanvas();
  // The widest text of a column, in the font each of its cells is painted with.
  const auto widest = [&](int32_t Col) {
    // Row 0 is measured too, so the titles also fit.
    int32_t w = 0;
    for (int32_t r = 0; r < grid->GetRowCount(); ++r) {
      const TGridCellFont f = grid->GetCellFont(Col, r);
      canvas.SetFontSize(f.Size);
      canvas.SetFontStyle(f.Style);
      w = std::max(w, canvas.TextWidth(grid->GetCell(Col, r)));
    }
    return w;
  };
  const int32_t fixed =
      RechercheResults_StringGrid->TextWidth(std::to_string(grid->GetRowCount())) +
      2 * CONST_RESULTS_MARGIN + 1;
  const TResultsColumns c = ResultsColumnWidths(RechercheResults_StringGrid->viewport()->width(),
                                                fixed, widest(1), widest(3), CONST_RESULTS_MARGIN);
  const int32_t widths[] = {c.Fixed, c.Voulus, c.Descriptif, c.Facture};
  // A width is set only when it differs, which avoids setting widths that are already in place.
  for (int32_t col = 0; col < 4; ++col)
    if (RechercheResults_StringGrid->GetColWidth(col) != widths[col])
      RechercheResults_StringGrid->SetColWidth(col, widths[col]);
}

// Out-of-range cells return empty. Every column other than the designation column, and the title
// row, returns the cell's text whole. A designation is cut by FittedText to the column width minus
// 1 and minus the margin on each side. In a verdict row the frame's side width takes the place of
// the margin.
std::string TTavelo_Form::ResultText(int32_t ACol, int32_t ARow) const {
  const TMyStringGrid* grid = MyRechercheResults_StringGrid.get();
  if (!grid || ACol < 0 || ARow < 0 || ACol >= grid->GetColCount() || ARow >= grid->GetRowCount())
    return {};
  const std::string text = grid->GetCell(ACol, ARow);
  if (ACol != CONST_VERDICT_COL || ARow < 1) return text;
  // The designation column: what fits inside the margins, and inside the verdict frame.
  int32_t room = RechercheResults_StringGrid->GetColWidth(ACol) - 1 - 2 * CONST_RESULTS_MARGIN;
  if (IsVerdictColour(grid->GetBackgroundColor(ACol, ARow))) {
    const QRect cell = RechercheResults_StringGrid->CellRect(ACol, ARow);
    const int32_t height =
        cell.height() > 0 ? cell.height() : RechercheResults_StringGrid->GetDefaultRowHeight() - 1;
    room = RechercheResults_StringGrid->GetColWidth(ACol) - 1 - 2 * VerdictFrame(height).Side;
  }
  IGridCanvas& canvas = RechercheResults_StringGrid->GetCanvas();
  const TGridCellFont f = grid->GetCellFont(ACol, ARow);
  canvas.SetFontSize(f.Size);
  canvas.SetFontStyle(f.Style);
  return FittedText(text, room, canvas);
}

// This runs after the grid has painted the cell. In a row without a verdict, only a designation
// that does not fit is repainted, and only when its cell is neither fixed nor selected. In a
// verdict row, the designation cell gets the frame with the grid's default background inside it,
// and the fixed column gets a solid band. Other columns are left as the grid painted them.
void TTavelo_Form::PaintVerdict(int32_t ACol, int32_t ARow, const TGridRect& Rect,
                                TGridDrawState State, IGridCanvas& Canvas) {
  const TMyStringGrid* grid = MyRechercheResults_StringGrid.get();
  if (!grid || ARow < 1 || ARow >= grid->GetRowCount()) return;
  const TColor verdict = grid->GetBackgroundColor(CONST_VERDICT_COL, ARow);
  if (!IsVerdictColour(verdict)) {
    // A designation wider than its cell: painted again, cut at its end, centred as the grid
    // centres it.
    if (ACol != CONST_VERDICT_COL || State.Fixed || State.Selected) return;
    const std::string text = grid->GetCell(ACol, ARow);
    const std::string shown = ResultText(ACol, ARow);
    if (shown == text) return;
    const TGridCellFont f = grid->GetCellFont(ACol, ARow);
    Canvas.SetBrushColor(grid->GetBackgroundColor(ACol, ARow));
    Canvas.FillRect(Rect);
    DrawCentredText(Canvas, Rect, f, shown);
    return;
  }
  if (ACol == CONST_VERDICT_COL) {
    PaintVerdictCell(Canvas, Rect, ResultText(ACol, ARow), grid->GetCellFont(ACol, ARow), verdict,
                     grid->GetDefaultBackColor());
  } else if (ACol < grid->GetFixedCols()) {
    // The fixed column stays empty: a band of the verdict colour at the row's start.
    Canvas.SetBrushColor(verdict);
    Canvas.FillRect(Rect);
  }
}

// The band runs from 5 px under the entry field to 5 px above the window's bottom, and ends 10 px
// left of Button4. Its left edge moves to 20 px past any visible direct child that overlaps the
// band vertically and starts left of its right end.
void TTavelo_Form::PlaceVerdict() {
  // A hidden mark is placed when it is shown.
  if (!Verdict_Label || !BarCode_Edit || !Button4 || Verdict_Label->isHidden()) return;
  const int top = BarCode_Edit->y() + BarCode_Edit->height() + 5;
  const int bottom = height() - 5;
  const int right = Button4->x() - 10;
  int left = BarCode_Edit->x();
  for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w == Verdict_Label || w->isHidden()) continue;
    const QRect g = w->geometry();
    if (g.bottom() < top || g.top() > bottom || g.left() >= right) continue;
    left = std::max(left, g.right() + 20);
  }
  const int h = bottom - top;
  const int w = right - left;
  const int pad = 16;
  // The verdict, and under NON its reason: each line as large as the band lets it be.
  const QStringList lines = Verdict_Label->text().split('\n');
  const auto widest = [&lines](const QFont& Font) {
    int widest = 0;
    for (const QString& line : lines)
      widest = std::max(widest, QFontMetrics(Font).horizontalAdvance(line));
    return widest;
  };
  QFont f("Sans");
  f.setBold(true);
  // Each line gets 80% of the band height divided by the number of lines: h=200 with two lines
  // gives 80 px. If that is too wide, the size is scaled down. For example, a text 600 px wide in
  // a band w=400 with pad 16 becomes 80*368/600 = 49 px.
  f.setPixelSize(std::max(1, h * 8 / (10 * static_cast<int>(lines.size()))));
  int textWidth = widest(f);
  if (textWidth + 2 * pad > w && textWidth > 0)
    f.setPixelSize(std::max(1, f.pixelSize() * (w - 2 * pad) / textWidth));
  textWidth = widest(f);
  Verdict_Label->setFont(f);
  // The band must be at least 12 px high and 2*pad+12 = 44 px wide; otherwise the label gets a
  // zero size.
  if (h < 12 || w < 2 * pad + 12) {
    // No room left at this size of window: nothing rather than over a control.
    Verdict_Label->setGeometry(right, top, 0, 0);
    return;
  }
  // The mark is pushed against the band's right end, next to "O".
  const int markWidth = std::min(w, textWidth + 2 * pad);
  Verdict_Label->setGeometry(right - markWidth, top, markWidth, h);
}

std::string TTavelo_Form::BipCIP(const std::string& theCIP) {
  return BipCIP(theCIP, TPackFacts{});
}

// The method gathers the scan's facts for JudgeProductScan, then applies the judgement in order:
// the article, the invoice lines, the report and the verdict. It returns r.Concerned exactly as
// JudgeProductScan gave it.
std::string TTavelo_Form::BipCIP(const std::string& theCIP, const TPackFacts& Pack) {
  TGridResultList rows;
  FindArticleRows(theCIP, rows);
  TProductScan scan;
  scan.CIP = theCIP;
  scan.ArticleRows = rows.GetCount();
  scan.Followed = FollowedFactures.get();
  scan.Stock = StockFactures.get();
  scan.LastCIP = LastCIP;
  scan.Pack = Pack;
  scan.Now = Clock().Now();
  const TProductScanResult r = JudgeProductScan(scan);

  if (r.ShowArticle) {
    ShowArticle(theCIP, rows.At(0)->Val2);
    for (int32_t i = 0; i < FollowedFactures->GetCount(); ++i)
      M->Mess(FollowedFactures->GetCount());
  }
  // The lines: wanted and not a repeat, or else the stock invoices that list the article.
  for (const TResultLine& line : r.Lines) AddInvoiceLine(line);
  // When MarkedBadFirst is set, red is shown and refreshed before the final verdict colour is set.
  if (r.MarkedBadFirst) {
    MarkVerdict(CONST_COULEUR_VERDICT_MAUVAIS);
    MyRechercheResults_StringGrid->Refresh();
  }
  const TColor colour = r.Verdict.Verdict == TVerdict::Good ? CONST_COULEUR_VERDICT_BON
                                                            : CONST_COULEUR_VERDICT_MAUVAIS;

  // The next scan's judgement receives this value as its LastCIP.
  LastCIP = r.LastCIP;
  SendReport(r.Report);

  MarkVerdict(colour);
  MyRechercheResults_StringGrid->Refresh();
  // A refresh resets every background: set the verdict again so that it stays on screen
  // until the next line or refresh.
  ShowVerdict(r.Verdict);

  return r.Concerned;
}

// The link is picked by the integer value of Report.Server, so it relies on the Articles, Gestion,
// Compta order of that array.
void TTavelo_Form::SendReport(const TScanReport& Report) {
  TClientCommunicator* const links[] = {ArticlesComm, GestionComm, ComptaComm};
  SendToServer(links[static_cast<int32_t>(Report.Server)], Report.Text, Report.Word);
}

// Nothing is shown unless a followed invoice lists aCIP. The article is shown only when the prefix
// search finds exactly one row. Each followed invoice that lists the CIP adds one wanted line,
// taken from its first matching line.
void TTavelo_Form::CheckCIP(const std::string& aCIP) {
  bool Found = false;
  for (int32_t i = 0; i < FollowedFactures->GetCount() && !Found; ++i) {
    const TFacture* fact = FollowedFactures->At(i);
    Found = fact && fact->FindFirstLineCIP(aCIP) != -1;
  }
  if (!Found) return;

  TGridResultList rows;
  FindArticleRows(aCIP, rows);
  if (rows.GetCount() == 1) {
    ShowArticle(aCIP, rows.At(0)->Val2);
  }
  for (int32_t i = 0; i < FollowedFactures->GetCount(); ++i) {
    const TFacture* fact = FollowedFactures->At(i);
    if (!fact) continue;
    const int32_t idx = fact->FindFirstLineCIP(aCIP);
    if (idx == -1) continue;
    const TFactureLine* line = fact->FactureLines.At(idx);
    if (line) AddInvoiceLine({line->Quantite, fact->ClientSociete, fact->FactureCode, false});
  }
}

// The label is either hidden or shown with the warning's prefix. The window is repainted at once
// either way.
void TTavelo_Form::CheckPeremption(TDateTime aDateTime) {
  const TExpiryWarning warning = ExpiryWarning(aDateTime, Clock().Now());
  if (!warning.Shown) {
    Peremption_Label->hide();
  } else {
    // The date is written in the system locale's short format.
    const QString date = QLocale().toString(ToQDate(aDateTime), QLocale::ShortFormat);
    Peremption_Label->setFont(fExpiryFont);
    SetCaption(Peremption_Label, warning.Prefix + date.toStdString());
    Peremption_Label->show();
  }
  repaint();
}

void TTavelo_Form::EnregistreCIP13(const std::string& aCode, const std::string& aCIP13) {
  SendReport(CIP13Report(aCode, aCIP13));
}

// A refusal from LotReport is traced with the code. The report is sent only when LotReport returns
// one.
void TTavelo_Form::EnregistreLotEtPeremption(const std::string& aCode,
                                             const std::string& aDesignation,
                                             const std::string& aLot, TDateTime aPeremption,
                                             const std::string& aFactConcernees) {
  const TLotReport lot =
      LotReport(aCode, aDesignation, aLot, aPeremption, aFactConcernees, Clock().Now());
  if (!lot.Refusal.empty()) M->Mess("ADDLOTETPEREMPTION non envoye pour", aCode, ":", lot.Refusal);
  if (lot.Report) SendReport(*lot.Report);
}

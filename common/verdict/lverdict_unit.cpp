/*
 * JudgeScan turns the facts of one scan into a verdict mark with a reason, and the other functions
 * show that mark in a grid. A mark starts as bad, and the first test that holds in a fixed order
 * of checks picks its reason. Only a scan that passes every check is marked good.
 * VerdictReasonText and VerdictMarkText give the French texts a mark is shown with. ContrastRatio
 * measures how far apart two colours are in luminance. PaintVerdictCell draws a cell framed in the
 * verdict colour, with a frame size taken from VerdictFrame.
 */
#include "lverdict_unit.h"

#include <algorithm>
#include <cmath>

TVerdictMark JudgeScan(const TScanFacts& Facts) {
  TVerdictMark m;
  // Bad is the default and only the last branch sets Good, so each earlier branch only picks the
  // reason. The first test that holds wins: two article rows with a past expiry report
  // SeveralArticles, not Expired.
  m.Verdict = TVerdict::Bad;
  if (Facts.ArticleRows == 0) {
    m.Reason = TVerdictReason::Unknown;
  } else if (Facts.ArticleRows > 1) {
    m.Reason = TVerdictReason::SeveralArticles;
  } else if (Facts.Expiry != 0 && IsExpired(Facts.Expiry, Facts.Now)) {
    m.Reason = TVerdictReason::Expired;
  } else if (Facts.PackDoubt == TGS1Doubt::BadDate) {
    m.Reason = TVerdictReason::ImpossibleDate;
  } else if (Facts.PackDoubt == TGS1Doubt::LotNotCarried) {
    m.Reason = TVerdictReason::LotRefused;
  } else if (Facts.PackDoubt == TGS1Doubt::Malformed) {
    m.Reason = TVerdictReason::MalformedCode;
  } else if (Facts.CaseUnknown && Facts.DataMatrix) {
    m.Reason = TVerdictReason::CapsLock;
  } else if (Facts.DataMatrix && Facts.Expiry == 0) {
    // A drug pack always carries its expiry: one not read cannot be told not to be past.
    m.Reason = TVerdictReason::ExpiryUnread;
  } else if (!Facts.Wanted) {
    m.Reason = TVerdictReason::NotWanted;
  } else if (Facts.FirstScan) {
    m.Reason = TVerdictReason::FirstProduct;
  } else if (Facts.Repeat) {
    m.Reason = TVerdictReason::SameProduct;
  } else {
    m.Verdict = TVerdict::Good;
    m.Reason = TVerdictReason::Wanted;
  }
  return m;
}

std::string VerdictReasonText(TVerdictReason Reason) {
  switch (Reason) {
    case TVerdictReason::Wanted:
      return "";
    case TVerdictReason::Unknown:
      return "inconnu";
    case TVerdictReason::SeveralArticles:
      return "plusieurs articles";
    case TVerdictReason::Expired:
      return "périmé";
    case TVerdictReason::ImpossibleDate:
      return "date impossible";
    case TVerdictReason::LotRefused:
      return "lot refusé";
    case TVerdictReason::MalformedCode:
      return "code mal formé";
    case TVerdictReason::ExpiryUnread:
      return "péremption non lue";
    case TVerdictReason::NotWanted:
      return "pas demandé";
    case TVerdictReason::FirstProduct:
      return "premier produit";
    case TVerdictReason::SameProduct:
      return "même produit";
    case TVerdictReason::LayoutMismatch:
      return "dispositions différentes";
    case TVerdictReason::CapsLock:
      return "Verr. Maj. activé";
  }
  // Reached only for a value outside the cases listed above.
  return "";
}

std::string VerdictMarkText(const TVerdictMark& Mark) {
  if (Mark.Verdict == TVerdict::Good) return "\u2714 OUI";
  return "\u2718 NON\n" + VerdictReasonText(Mark.Reason);
}

bool IsExpired(TDateTime Expiry, TDateTime Now) {
  // Only whole days count. With Expiry 45000.9 and Now 45000.1 both floors are 45000, so the pack
  // is not expired until the next day.
  return std::floor(Expiry) < std::floor(Now);
}

namespace {

// Relative luminance of one sRGB channel (0 to 255).
double Linear(uint32_t Channel) {
  const double c = Channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(TColor C) {
  // The low byte is weighted 0.2126, bits 8 to 15 are weighted 0.7152, and bits 16 to 23 are
  // weighted 0.0722.
  return 0.2126 * Linear(C & 0xFF) + 0.7152 * Linear((C >> 8) & 0xFF) +
         0.0722 * Linear((C >> 16) & 0xFF);
}

}  // namespace

double ContrastRatio(TColor A, TColor B) {
  const double a = Luminance(A);
  const double b = Luminance(B);
  // The result runs from 1 for equal luminance up to 21 for black against white, since (1 + 0.05)
  // / (0 + 0.05) = 21.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TVerdictFrame VerdictFrame(int32_t CellHeight) {
  // A height of 30 gives sides of 10 and top and bottom of 3. A height of 6 hits the minimums of 3
  // and 2.
  return {std::max<int32_t>(3, CellHeight / 3), std::max<int32_t>(2, CellHeight / 10)};
}

void PaintVerdictCell(IGridCanvas& Canvas, const TGridRect& Rect, const std::string& Text,
                      const TGridCellFont& Font, TColor Verdict, TColor Background) {
  const int32_t w = Rect.Right - Rect.Left;
  const int32_t h = Rect.Bottom - Rect.Top;
  if (w <= 0 || h <= 0) return;
  const TVerdictFrame frame = VerdictFrame(h);
  // Clamped to half the cell, so a cell that is too small for its frame is filled entirely with
  // the verdict colour.
  const int32_t side = std::min(frame.Side, w / 2);
  const int32_t edge = std::min(frame.TopBottom, h / 2);
  Canvas.SetBrushColor(Verdict);
  // The whole cell is filled first, and the inner area is then painted over, so only the frame
  // keeps the verdict colour.
  Canvas.FillRect(Rect);
  const TGridRect inner{Rect.Left + side, Rect.Top + edge, Rect.Right - side, Rect.Bottom - edge};
  Canvas.SetBrushColor(Background);
  if (inner.Right > inner.Left && inner.Bottom > inner.Top) Canvas.FillRect(inner);
  Canvas.SetFontColor(Font.Color);
  Canvas.SetFontSize(Font.Size);
  Canvas.SetFontStyle(Font.Style);
  // Centred in the whole cell, as the grid draws every cell; what would reach the frame is cut.
  const double x = (static_cast<double>(Rect.Left) + Rect.Right - Canvas.TextWidth(Text)) * 0.5;
  const double y = (static_cast<double>(Rect.Top) + Rect.Bottom - Canvas.TextHeight(Text)) * 0.5;
  // No text is drawn when the frame leaves no inner area.
  if (inner.Right > inner.Left && inner.Bottom > inner.Top)
    Canvas.TextRect(inner, static_cast<int32_t>(std::trunc(x)), static_cast<int32_t>(std::trunc(y)),
                    Text);
}

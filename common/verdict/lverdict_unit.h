// The verdict of a product scan and its reason, and how its colour is painted in a grid cell.
// A scan gets OUI only when a followed invoice wants the article found once in the article
// list, the scan is neither the first since start-up nor a repeat, and the pack is neither
// expired nor refused (an impossible date, a lot the payloads cannot carry, a code that
// breaks the GS1 rules, an expiry lost with the separators); every other scan gets NON with
// the first reason in that order of weight, in short French words for the operator.
// The verdict colour is painted as a frame around the cell, the text on the cell's own
// background inside it: the text keeps the contrast it has there.
//   TScanFacts f; f.ArticleRows = 1; f.Wanted = true; ...
//   const TVerdictMark m = JudgeScan(f);  // m.Verdict, m.Reason, VerdictReasonText(m.Reason)
#pragma once
#include <cstdint>
#include <string>

#include "lbase_unit.h"
#include "lgs1_unit.h"
#include "lmystringgrid_widget.h"
#include "lsound_unit.h"

enum class TVerdictReason {
  Wanted,           // OUI: a followed invoice wants it
  Unknown,          // not in the article list, or not a product code at all
  SeveralArticles,  // the code begins several articles' codes
  Expired,          // the pack's expiry date is past
  ImpossibleDate,   // the DataMatrix expiry is no date
  LotRefused,       // the lot holds ";" or a control character
  MalformedCode,    // the DataMatrix breaks the GS1 rules
  ExpiryUnread,     // the expiry could not be told apart, its separator lost
  NotWanted,        // no followed invoice wants it
  FirstProduct,     // the first product scan since start-up
  SameProduct,      // the same article as the scan before
  // Scans that are not read, so that they have a mark and a sound like any other:
  LayoutMismatch,  // typed by a scanner set to the other keyboard layout
  CapsLock,        // Caps Lock turned the letters of the lot round: lot refused
};

// What is known of a product scan when it is judged.
struct TScanFacts {
  int32_t ArticleRows = 0;  // rows of the article list whose code begins with the scan's
  bool Wanted = false;      // a followed invoice has a line of the article
  bool FirstScan = false;   // no product scanned before since start-up
  bool Repeat = false;      // the same article as the previous product scan
  bool DataMatrix = false;  // the scan was a GS1 DataMatrix
  TDateTime Expiry = 0;     // the pack's expiry date, 0 when none was read
  TGS1Doubt PackDoubt = TGS1Doubt::None;
  bool CaseUnknown = false;  // the letters' case could not be read for Caps Lock
  TDateTime Now = 0;         // the current date and time
};

struct TVerdictMark {
  TVerdict Verdict = TVerdict::Bad;
  TVerdictReason Reason = TVerdictReason::Unknown;
};

TVerdictMark JudgeScan(const TScanFacts& Facts);
// The reason in the operator's words ("" for OUI): "pas demandé", "même produit", …
std::string VerdictReasonText(TVerdictReason Reason);
// The words of the mark: "✔ OUI", or "✘ NON" and the reason on a second line.
std::string VerdictMarkText(const TVerdictMark& Mark);

// True when the expiry date (days) is a day before the day of Now: the pack is expired. A
// pack is still good on its expiry day.
bool IsExpired(TDateTime Expiry, TDateTime Now);

// The contrast ratio (1 to 21) of two colours, as the WCAG define it from their relative
// luminance (0x00BBGGRR values).
double ContrastRatio(TColor A, TColor B);

// The verdict frame of a cell of that height: bands a third of the height wide (at least 3
// pixels) at the left and right, thin lines (a tenth, at least 2) at the top and bottom, so
// that a centred line of text keeps its height.
struct TVerdictFrame {
  int32_t Side = 3;
  int32_t TopBottom = 2;
};
TVerdictFrame VerdictFrame(int32_t CellHeight);
// Paints a verdict cell: the background, a frame of the verdict colour along its four edges,
// and the text centred in the cell, clipped to the inside of the frame, in the cell's font.
void PaintVerdictCell(IGridCanvas& Canvas, const TGridRect& Rect, const std::string& Text,
                      const TGridCellFont& Font, TColor Verdict, TColor Background);

// The results grid read whole at any screen size. The quantity and invoice columns are as
// wide as their widest text (in the font each cell is painted with) and never cut; the
// fixed column keeps its width; the designation column takes the rest, and a designation
// wider than its cell loses its end, marked "…".
struct TResultsColumns {
  int32_t Fixed = 0;
  int32_t Voulus = 0;
  int32_t Descriptif = 0;
  int32_t Facture = 0;
};
// Available: the width the columns share (grid lines included in each column's width);
// VoulusText, FactureText: the widest text of each column; Margin: the room a cell keeps on
// each side of its text. The designation column gets at least CONST_RESULTS_MIN_DESCRIPTIF.
inline constexpr int32_t CONST_RESULTS_MIN_DESCRIPTIF = 40;
TResultsColumns ResultsColumnWidths(int32_t Available, int32_t Fixed, int32_t VoulusText,
                                    int32_t FactureText, int32_t Margin);
// Text as a cell Width pixels wide shows it, measured in Canvas's current font: whole when it
// fits, else its longest beginning (whole UTF-8 characters, trailing spaces dropped) followed
// by "…" that fits; "…" alone, or nothing, when even that is too wide.
std::string FittedText(const std::string& Text, int32_t Width, IGridCanvas& Canvas);

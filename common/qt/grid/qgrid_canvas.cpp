/*
 * Draws grid cells through a QPainter and measures text with font metrics that are built lazily
 * and dropped whenever the font's size or style changes. Colours are TColor values: plain ones
 * unpack as 0x00BBGGRR, and system ones map to roles of the stored palette. A size change rebuilds
 * the font from the base font and puts the current style back on it. Reset returns font, size,
 * style and colours to their starting state.
 */
#include "qgrid_canvas.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Windows system colour indexes mapped onto the palette roles that play the same part.
QPalette::ColorRole SystemRole(uint32_t Index) {
  switch (Index) {
    case 0x05:  // window
      return QPalette::Base;
    case 0x08:  // window text
    case 0x07:  // menu text
      return QPalette::Text;
    case 0x0D:  // highlight
      return QPalette::Highlight;
    case 0x0E:  // highlight text
      return QPalette::HighlightedText;
    case 0x0F:  // button face
      return QPalette::Button;
    case 0x10:  // button shadow
      return QPalette::Mid;
    case 0x12:  // button text
      return QPalette::ButtonText;
    case 0x14:  // button highlight
      return QPalette::Light;
    case 0x15:  // 3D dark shadow
      return QPalette::Shadow;
    case 0x16:  // 3D light
      return QPalette::Midlight;
    case 0x17:  // info text
      return QPalette::ToolTipText;
    case 0x18:  // info background
      return QPalette::ToolTipBase;
    case 0x11:  // grey text
      return QPalette::PlaceholderText;
    default:  // scroll bar, desktop, captions, menus, frames...
      return QPalette::Window;
  }
}

}  // namespace

// clNone gives transparent and clDefault the palette's base colour; a system colour keeps only its
// low byte as the index. For 0x00336699, red is 0x99, green 0x66 and blue 0x33.
QColor TColorToQColor(TColor Color, const QPalette& Palette) {
  if (Color == clNone) return QColor(Qt::transparent);
  if (Color == clDefault) return Palette.color(QPalette::Base);
  if (IsSystemColor(Color)) return Palette.color(SystemRole(Color & 0xFF));
  return QColor(static_cast<int>(Color & 0xFF), static_cast<int>((Color >> 8) & 0xFF),
                static_cast<int>((Color >> 16) & 0xFF));
}

// Size 0 or the base size returns the base font unchanged; a positive size is capped at 1000
// points.
QFont GridFontWithSize(const QFont& Base, int32_t BaseSize, int32_t Size) {
  QFont f(Base);
  if (Size == BaseSize || Size == 0) return f;
  if (Size > 0) {
    f.setPointSize(std::min<int32_t>(Size, 1000));
  } else {
    // A negative size is a height in pixels at 96 dpi, as the grid's toolkit of origin does.
    const int px = static_cast<int>(std::lround(-static_cast<double>(Size) * 96.0 / 72.0));
    f.setPixelSize(std::clamp(px, 1, 1000));
  }
  return f;
}

TQGridCanvas::TQGridCanvas(QPainter* Painter, const QFont& BaseFont, int32_t BaseSize,
                           const QPalette& Palette)
    : fPainter(Painter),
      fBaseFont(BaseFont),
      fBaseSize(BaseSize),
      fPalette(Palette),
      fFont(BaseFont),
      fSize(BaseSize) {}

// The metrics are dropped so that the next measurement uses the base font, not the font of the
// previous cell.
void TQGridCanvas::Reset(const QFont& BaseFont, int32_t BaseSize) {
  fBaseFont = BaseFont;
  fBaseSize = BaseSize;
  fFont = BaseFont;
  fSize = BaseSize;
  fStyle = 0;
  fBrushColor = clWindow;
  fFontColor = clWindowText;
  fMetrics.reset();
}

// Grid rectangles end before Right and Bottom, while a QRect from two points includes both
// corners, hence the -1. (0,0)-(10,5) fills 10 by 5 pixels.
void TQGridCanvas::FillRect(const TGridRect& Rect) {
  if (!fPainter) return;
  fPainter->fillRect(QRect(QPoint(Rect.Left, Rect.Top), QPoint(Rect.Right - 1, Rect.Bottom - 1)),
                     TColorToQColor(fBrushColor, fPalette));
}

// The font is rebuilt from the base font, not the current one, so the style flags must be applied
// again. The new size is stored first so that a repeat call returns early.
void TQGridCanvas::SetFontSize(int32_t Size) {
  if (Size == fSize) return;
  fSize = Size;
  QFont f = GridFontWithSize(fBaseFont, fBaseSize, Size);
  f.setBold(fStyle & fsBold);
  f.setItalic(fStyle & fsItalic);
  f.setUnderline(fStyle & fsUnderline);
  f.setStrikeOut(fStyle & fsStrikeOut);
  fFont = f;
  fMetrics.reset();
}

// The style goes straight onto the current font, which keeps whatever size it has.
void TQGridCanvas::SetFontStyle(TFontStyles Style) {
  if (Style == fStyle) return;
  fStyle = Style;
  fFont.setBold(Style & fsBold);
  fFont.setItalic(Style & fsItalic);
  fFont.setUnderline(Style & fsUnderline);
  fFont.setStrikeOut(Style & fsStrikeOut);
  fMetrics.reset();
}

// Built on first use after any font change; this needs no painter, so a measuring-only canvas
// works too.
const QFontMetrics& TQGridCanvas::Metrics() {
  if (!fMetrics) fMetrics.emplace(fFont);
  return *fMetrics;
}

int32_t TQGridCanvas::TextWidth(const std::string& Text) {
  if (Text.empty()) return 0;
  return Metrics().horizontalAdvance(QString::fromUtf8(Text.data(), Text.size()));
}

// The text is ignored: the result is the line height of the current font.
int32_t TQGridCanvas::TextHeight(const std::string&) {
  return Metrics().height();
}

void TQGridCanvas::TextRect(const TGridRect& Rect, int32_t X, int32_t Y, const std::string& Text) {
  if (!fPainter) return;
  const QRect r(QPoint(Rect.Left, Rect.Top), QPoint(Rect.Right - 1, Rect.Bottom - 1));
  // With Right <= Left or Bottom <= Top, the QRect is empty and nothing is drawn, not even the
  // fill.
  if (r.isEmpty()) return;
  // save and restore give the caller back its clip, font and pen. The intersected clip keeps the
  // text inside the cell.
  fPainter->save();
  fPainter->setClipRect(r, Qt::IntersectClip);
  // Opaque text, as the grid's canvas of origin: the rectangle takes the brush first.
  fPainter->fillRect(r, TColorToQColor(fBrushColor, fPalette));
  if (!Text.empty()) {
    fPainter->setFont(fFont);
    fPainter->setPen(TColorToQColor(fFontColor, fPalette));
    // Y is the top of the text, and adding the ascent gives the baseline that drawText expects.
    fPainter->drawText(QPoint(X, Y + Metrics().ascent()),
                       QString::fromUtf8(Text.data(), Text.size()));
  }
  fPainter->restore();
}

// The grid's drawing surface over a QPainter, and the colour mapping of TColor values.
// Without a painter the canvas only measures text (the widget's canvas outside painting).
#pragma once
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <optional>
#include <string>

#include "lmystringgrid_widget.h"

class QPainter;

// A 0x00BBGGRR colour, or a system colour (top bit set) resolved through the palette.
QColor TColorToQColor(TColor Color, const QPalette& Palette);

// A point size applied to a font: the base font's own size when Size equals BaseSize,
// a pixel height for a negative size, the base size for 0.
QFont GridFontWithSize(const QFont& Base, int32_t BaseSize, int32_t Size);

class TQGridCanvas : public IGridCanvas {
 public:
  // Painter may be null (measuring only). BaseSize is the base font's size in points.
  TQGridCanvas(QPainter* Painter, const QFont& BaseFont, int32_t BaseSize, const QPalette& Palette);

  void SetBrushColor(TColor Color) override { fBrushColor = Color; }
  void FillRect(const TGridRect& Rect) override;
  void SetFontColor(TColor Color) override { fFontColor = Color; }
  void SetFontSize(int32_t Size) override;
  void SetFontStyle(TFontStyles Style) override;
  int32_t TextWidth(const std::string& Text) override;
  int32_t TextHeight(const std::string& Text) override;
  void TextRect(const TGridRect& Rect, int32_t X, int32_t Y, const std::string& Text) override;

  // Starts again from the base font (colour, size, style): used between cells.
  void Reset(const QFont& BaseFont, int32_t BaseSize);
  void SetPainter(QPainter* Painter) { fPainter = Painter; }
  const QFont& Font() const { return fFont; }
  TColor BrushColor() const { return fBrushColor; }
  TColor FontColor() const { return fFontColor; }

 private:
  const QFontMetrics& Metrics();

  QPainter* fPainter;
  QFont fBaseFont;
  int32_t fBaseSize;
  QPalette fPalette;
  QFont fFont;
  int32_t fSize;
  TFontStyles fStyle = 0;
  TColor fBrushColor = clWindow;
  TColor fFontColor = clWindowText;
  std::optional<QFontMetrics> fMetrics;
};

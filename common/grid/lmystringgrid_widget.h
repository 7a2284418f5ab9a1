// The string-grid seam: what the grid wrapper TMyStringGrid needs from a widget, and the
// drawing surface it paints cells on. Toolkit-free; a window toolkit implements it, the
// in-memory TMemoryStringGrid implements it for tests and headless use.
//
// Coordinates are 0-based, columns first. Row 0 holds the titles, column 0 the line numbers.
// Colours are TColor values 0x00BBGGRR; values with the top bit set are system colours.
// Key codes follow the Windows virtual-key numbering (VK_* below).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lbase_unit.h"

// --- colours ---------------------------------------------------------------------------------
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
// "No colour": an external colour function returning it leaves the background unchanged.
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
// System colours: 0x80000000 + the system colour index.
inline constexpr TColor CONST_SYSTEM_COLOR_FLAG = 0x80000000;
inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clHighlight = 0x8000000D;
inline constexpr TColor clHighlightText = 0x8000000E;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clBtnText = 0x80000012;

// True for a system colour (to be resolved by the toolkit's palette).
inline constexpr bool IsSystemColor(TColor c) {
  return (c & CONST_SYSTEM_COLOR_FLAG) != 0;
}

// --- fonts -----------------------------------------------------------------------------------
// Font style set: a bit mask of the TFontStyle values.
using TFontStyles = uint8_t;
inline constexpr TFontStyles fsBold = 0x01;
inline constexpr TFontStyles fsItalic = 0x02;
inline constexpr TFontStyles fsUnderline = 0x04;
inline constexpr TFontStyles fsStrikeOut = 0x08;

// A cell font: colour, size in points and style. A small value; the face is the widget's.
struct TGridCellFont {
  TColor Color = clWindowText;
  int32_t Size = 8;
  TFontStyles Style = 0;
  bool operator==(const TGridCellFont&) const = default;
};

// --- keyboard and mouse ----------------------------------------------------------------------
// Shift state: a bit mask of the keys and buttons held.
using TShiftState = uint16_t;
inline constexpr TShiftState ssShift = 0x01;
inline constexpr TShiftState ssAlt = 0x02;
inline constexpr TShiftState ssCtrl = 0x04;
inline constexpr TShiftState ssLeft = 0x08;
inline constexpr TShiftState ssRight = 0x10;
inline constexpr TShiftState ssMiddle = 0x20;
inline constexpr TShiftState ssDouble = 0x40;

enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

// Windows virtual-key codes used by the grid (letters are 'A'..'Z' = 65..90, digits 48..57).
inline constexpr uint16_t VK_BACK = 8;
inline constexpr uint16_t VK_TAB = 9;
inline constexpr uint16_t VK_RETURN = 13;
inline constexpr uint16_t VK_SHIFT = 16;
inline constexpr uint16_t VK_CONTROL = 17;
inline constexpr uint16_t VK_MENU = 18;  // Alt
inline constexpr uint16_t VK_ESCAPE = 27;
inline constexpr uint16_t VK_SPACE = 32;
inline constexpr uint16_t VK_PRIOR = 33;
inline constexpr uint16_t VK_NEXT = 34;
inline constexpr uint16_t VK_END = 35;
inline constexpr uint16_t VK_HOME = 36;
inline constexpr uint16_t VK_LEFT = 37;
inline constexpr uint16_t VK_UP = 38;
inline constexpr uint16_t VK_RIGHT = 39;
inline constexpr uint16_t VK_DOWN = 40;
inline constexpr uint16_t VK_INSERT = 45;
inline constexpr uint16_t VK_DELETE = 46;
inline constexpr uint16_t VK_0 = 48;
inline constexpr uint16_t VK_9 = 57;
inline constexpr uint16_t VK_A = 65;
inline constexpr uint16_t VK_Z = 90;
inline constexpr uint16_t VK_NUMPAD0 = 96;
inline constexpr uint16_t VK_NUMPAD9 = 105;
inline constexpr uint16_t VK_MULTIPLY = 106;
inline constexpr uint16_t VK_ADD = 107;
inline constexpr uint16_t VK_SEPARATOR = 108;
inline constexpr uint16_t VK_SUBTRACT = 109;
inline constexpr uint16_t VK_DECIMAL = 110;
inline constexpr uint16_t VK_DIVIDE = 111;
inline constexpr uint16_t VK_F1 = 112;
inline constexpr uint16_t VK_F11 = 122;
inline constexpr uint16_t VK_F12 = 123;

// --- drawing ---------------------------------------------------------------------------------
// A rectangle in client pixels; Right and Bottom are exclusive.
struct TGridRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  bool operator==(const TGridRect&) const = default;
};

// State of a cell being painted.
struct TGridDrawState {
  bool Selected = false;
  bool Focused = false;
  bool Fixed = false;
};

// The drawing surface of a grid: where one cell is painted, and text measuring in the
// current font (the widget's face with the colour, size and style last set).
class IGridCanvas {
 public:
  virtual ~IGridCanvas() = default;
  virtual void SetBrushColor(TColor Color) = 0;
  virtual void FillRect(const TGridRect& Rect) = 0;
  virtual void SetFontColor(TColor Color) = 0;
  virtual void SetFontSize(int32_t Size) = 0;
  virtual void SetFontStyle(TFontStyles Style) = 0;
  virtual int32_t TextWidth(const std::string& Text) = 0;
  virtual int32_t TextHeight(const std::string& Text) = 0;
  // Draws Text with its top-left corner at (X, Y), clipped to Rect.
  virtual void TextRect(const TGridRect& Rect, int32_t X, int32_t Y, const std::string& Text) = 0;
};

// Draws Text in Font centred in Rect and clipped to it, as the grid draws every cell.
void DrawCentredText(IGridCanvas& Canvas, const TGridRect& Rect, const TGridCellFont& Font,
                     const std::string& Text);

// --- widget events ---------------------------------------------------------------------------
// The sixteen widget events. Each handler may be empty. The widget calls a handler only when
// it is set; the wrapper saves the handlers it finds, installs its own and chains to the saved.
using TGridNotifyEvent = std::function<void()>;
using TGridDrawCellEvent = std::function<void(int32_t ACol, int32_t ARow, const TGridRect& Rect,
                                              TGridDrawState State, IGridCanvas& Canvas)>;
using TGridGetEditEvent = std::function<void(int32_t ACol, int32_t ARow, std::string& Value)>;
using TGridSetEditEvent = std::function<void(int32_t ACol, int32_t ARow, const std::string& Value)>;
// Key may be changed (0 swallows the key).
using TGridKeyEvent = std::function<void(uint16_t& Key, TShiftState Shift)>;
// Key may be changed ('\0' drops the character).
using TGridKeyPressEvent = std::function<void(char& Key)>;
using TGridMouseEvent =
    std::function<void(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TGridMouseMoveEvent = std::function<void(TShiftState Shift, int32_t X, int32_t Y)>;
using TGridMouseWheelEvent =
    std::function<void(TShiftState Shift, int32_t X, int32_t Y, bool& Handled)>;
// Asks whether (ACol, ARow) may become the current cell; CanSelect starts true.
using TGridSelectCellEvent = std::function<void(int32_t ACol, int32_t ARow, bool& CanSelect)>;

struct TStringGridEvents {
  TGridNotifyEvent OnClick;
  TGridNotifyEvent OnDblClick;
  TGridDrawCellEvent OnDrawCell;
  TGridNotifyEvent OnEnter;  // focus in
  TGridNotifyEvent OnExit;   // focus out
  TGridGetEditEvent OnGetEditText;
  TGridSetEditEvent OnSetEditText;
  TGridKeyEvent OnKeyDown;
  TGridKeyPressEvent OnKeyPress;
  TGridKeyEvent OnKeyUp;
  TGridMouseEvent OnMouseDown;
  TGridMouseMoveEvent OnMouseMove;
  TGridMouseEvent OnMouseUp;
  TGridMouseWheelEvent OnMouseWheelDown;
  TGridMouseWheelEvent OnMouseWheelUp;
  TGridSelectCellEvent OnSelectCell;
};

// --- the widget ------------------------------------------------------------------------------
// A string grid. Cell texts live here; ColCount/RowCount changes add empty rows/columns or
// drop them at the end. Setting Row (or the user moving the selection) raises OnSelectCell
// first and moves only when it allows. Out-of-range cell reads give "", writes are ignored.
class IStringGridWidget {
 public:
  virtual ~IStringGridWidget() = default;

  // Cell texts.
  virtual std::string GetCells(int32_t ACol, int32_t ARow) const = 0;
  virtual void SetCells(int32_t ACol, int32_t ARow, const std::string& Value) = 0;
  // The texts of one row, one per column (empty list for a row outside the grid).
  virtual std::vector<std::string> GetRowTexts(int32_t ARow) const = 0;
  // The stored text of a cell without a copy, for long reads (finds, measuring); valid until
  // the next change of the grid. Null outside the grid, or when the widget does not keep its
  // texts as std::string: then read with GetCells.
  virtual const std::string* PeekCells(int32_t, int32_t) const { return nullptr; }
  // SetCells from a view of the text, for bulk writes that should not build a string first.
  virtual void SetCellsView(int32_t ACol, int32_t ARow, std::string_view Value) {
    SetCells(ACol, ARow, std::string(Value));
  }

  // Sizes.
  virtual int32_t GetColCount() const = 0;
  virtual void SetColCount(int32_t Value) = 0;
  virtual int32_t GetRowCount() const = 0;
  virtual void SetRowCount(int32_t Value) = 0;
  // Grows with every change of a cell text and of the row or column count, so that a caller
  // keeping state derived from the texts notices changes it did not make. A widget that
  // does not count them returns 0 (such changes then go unnoticed until a Refresh).
  virtual uint64_t GetTextRevision() const { return 0; }
  virtual int32_t GetFixedCols() const = 0;
  virtual void SetFixedCols(int32_t Value) = 0;
  virtual int32_t GetFixedRows() const = 0;
  virtual void SetFixedRows(int32_t Value) = 0;

  // Current cell and scrolling.
  virtual int32_t GetCol() const = 0;
  virtual void SetCol(int32_t Value) = 0;
  virtual int32_t GetRow() const = 0;
  virtual void SetRow(int32_t Value) = 0;
  // First data row shown.
  virtual int32_t GetTopRow() const = 0;
  virtual void SetTopRow(int32_t Value) = 0;
  // Number of fully visible data rows.
  virtual int32_t GetVisibleRowCount() const = 0;

  // Rows: an empty row inserted at Index (Index = RowCount appends), or row Index deleted.
  virtual void InsertRow(int32_t Index) = 0;
  virtual void DeleteRow(int32_t Index) = 0;

  // Cell editor (active or not) and the editing / whole-row-selection options.
  virtual bool GetEditorMode() const = 0;
  virtual void SetEditorMode(bool Value) = 0;
  virtual bool GetEditingOption() const = 0;
  virtual void SetEditingOption(bool Value) = 0;
  virtual bool GetRowSelectOption() const = 0;

  // Geometry, in pixels (Width and Height are the outer size).
  virtual int32_t GetLeft() const = 0;
  virtual void SetLeft(int32_t Value) = 0;
  virtual int32_t GetTop() const = 0;
  virtual void SetTop(int32_t Value) = 0;
  virtual int32_t GetWidth() const = 0;
  virtual void SetWidth(int32_t Value) = 0;
  virtual int32_t GetHeight() const = 0;
  virtual void SetHeight(int32_t Value) = 0;
  virtual int32_t GetColWidth(int32_t ACol) const = 0;
  virtual void SetColWidth(int32_t ACol, int32_t Value) = 0;

  // The widget's own font (colour, size, style) and text measuring in it.
  virtual TGridCellFont GetFont() const = 0;
  virtual int32_t TextWidth(const std::string& Text) const = 0;
  virtual int32_t TextHeight(const std::string& Text) const = 0;
  // The drawing surface (outside painting it measures text; drawing may do nothing).
  virtual IGridCanvas& GetCanvas() = 0;

  // The cell under a client point; (-1, -1) when the point is over no cell.
  virtual void MouseToCell(int32_t X, int32_t Y, int32_t& ACol, int32_t& ARow) const = 0;
  // The pointer's current position in client coordinates.
  virtual void GetCursorClientPos(int32_t& X, int32_t& Y) const = 0;
  // Repaints at once.
  virtual void Repaint() = 0;
  // The hint text shown while the pointer rests on the widget.
  virtual void SetHint(const std::string& Value) = 0;
  virtual std::string GetHint() const = 0;

  // The sixteen event handlers, replaceable.
  TStringGridEvents& Events() { return fEvents; }
  const TStringGridEvents& Events() const { return fEvents; }

 protected:
  TStringGridEvents fEvents;
};

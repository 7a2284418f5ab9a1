// TMyStringGrid: a string-grid widget turned into a small table model.
// - Columns carry names (the titles in row 0); column 0 holds the line numbers.
// - Every cell carries attributes in tables parallel to the texts, indexed [column][row]:
//   background, font {colour, size, style}, text length limit, read-only mark, authorised
//   characters, hint, colour constraints and a few more. The tables follow the widget's size
//   at each resynchronisation (MettreAJour) and move with rows inserted or deleted. Each
//   column of a table is held as runs of equal values (TAttributeColumn).
// - SetCell respects the length limit and the read-only mark; SetAuthorityCell bypasses the
//   mark. Finds append (column, row) pairs to a caller's list.
// - The wrapper takes over the widget's sixteen events and chains to the handlers it found.
// Every misuse is reported through M and the operation returns its neutral result.
//
// Also here: TMemoryStringGrid (an in-memory widget with a deterministic text metric) and
// TRecordingGridCanvas (a canvas that records what is drawn), for tests and headless use.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lbase_unit.h"
#include "lgrid_stored_widget.h"
#include "lmystringgrid_unit_attrs.h"
#include "lmystringgrid_widget.h"
#include "lstring_manager_unit.h"
#include "ltypes_unit.h"

// --- constants -------------------------------------------------------------------------------
inline constexpr TColor CONST_DEFAULT_BACKGROUND_COLOR = clWhite;
inline constexpr int32_t CONST_DEFAULT_TEXT_MAX_LENGTH = -1;
inline constexpr int32_t CONST_DEFAULT_MAX_DECIMAL_DIGIT = 2;
inline constexpr bool CONST_DEFAULT_READ_ONLY = false;
inline constexpr bool CONST_DEFAULT_HIDDEN_CHARS = false;
inline constexpr const char* CONST_DEFAULT_AUTHORIZED_CHAR = "all";
inline constexpr const char* CONST_DEFAULT_TEXT_VALUE = "";
inline constexpr double CONST_DEFAULT_MAX_VALUE = 2147483647.0;
inline constexpr double CONST_DEFAULT_MIN_VALUE = -2147483647.0;
inline constexpr const char* CONST_DEFAULT_HINT = "";
inline constexpr TColor CONST_DEFAULT_SELECTED_BACKGROUND_COLOR = clNavy;
inline constexpr TColor CONST_DEFAULT_FIXED_COLOR = clBtnFace;

inline constexpr int32_t CONST_COLON_MIN_SIZE = 25;
inline constexpr int32_t CONST_ASCENSEUR_WIDTH_PIXEL = 15;
inline constexpr int32_t CONST_EPAISSEUR_BORDURE_DROITE_ET_GAUCHE = 12;
inline constexpr int32_t CONST_EPAISSEUR_LIGNE_INTER_COLONNES = 1;

// --- callback and record types ---------------------------------------------------------------
// Called when a cell's text has changed (column, row, text before the change).
using TOnChangeEvent = std::function<void(int32_t Col, int32_t Row, const std::string& OldVal)>;
using TProcedureCallback = std::function<void()>;
// Chooses a cell's background; clNone leaves it unchanged.
using TExternalColorConstraint = std::function<TColor(int32_t ACol, int32_t ARow)>;
// Sort order of two (text, row) items: negative, 0 or positive.
using TPairStringIntCompare =
    std::function<int32_t(const TPairOfStringInt& Item1, const TPairOfStringInt& Item2)>;

// One colour constraint: when the cell's text satisfies TheTypeSimple, the cell gets TheColor
// and TheHint is added to its hint; with tsSpecificColorByExternalFunction the callback
// chooses the colour instead.
struct TQuadrupletTypeSimpleColorHintContrainte {
  TTypesSimples TheTypeSimple = tsUndefined;
  TColor TheColor = clWhite;
  std::string TheHint;
  TExternalColorConstraint TheCallbackExternalColorConstraint;
};
using TColorConstraintList = std::vector<TQuadrupletTypeSimpleColorHintContrainte>;
// Constraint lists hold callbacks: only empty lists are known to be alike.
template <>
struct TAttributeSame<TColorConstraintList> {
  static bool Same(const TColorConstraintList& A, const TColorConstraintList& B) {
    return A.empty() && B.empty();
  }
};

// The default sort order: the texts compared as the kind of value they both are.
int32_t ComparePairsStringInt(const TPairOfStringInt& Item1, const TPairOfStringInt& Item2);

using TGridResultList = TMyList<TPairOfIntInt>;

class TMyDatabase;
class TGridColumnIndex;

// --- the wrapper -----------------------------------------------------------------------------
class TMyStringGrid : public TObject {
 public:
  // Takes over the widget (not owned; must outlive the wrapper) and sizes the tables to it.
  // Storage: how the attribute tables hold their entries, runs or per cell; the per-cell
  // storage also writes the load and the line numbers cell by cell. The answers are the same.
  explicit TMyStringGrid(IStringGridWidget* AGrid, TOnChangeEvent OnChangeProc = nullptr,
                         TAttributeStorage Storage = TAttributeStorage::Runs);
  // Gives the widget back its own handlers.
  ~TMyStringGrid() override;
  TMyStringGrid(const TMyStringGrid&) = delete;
  TMyStringGrid& operator=(const TMyStringGrid&) = delete;

  // ---- widget values ----
  IStringGridWidget* GetGrid() const { return fGrid; }
  int32_t GetColCount() const { return fGrid->GetColCount(); }
  int32_t GetRowCount() const { return fGrid->GetRowCount(); }
  int32_t GetFixedCols() const { return fGrid->GetFixedCols(); }
  int32_t GetFixedRows() const { return fGrid->GetFixedRows(); }
  int32_t GetCol() const { return fGrid->GetCol(); }
  int32_t GetRow() const { return fGrid->GetRow(); }
  int32_t GetTopRow() const { return fGrid->GetTopRow(); }
  int32_t GetLeft() const { return fGrid->GetLeft(); }
  int32_t GetTop() const { return fGrid->GetTop(); }
  int32_t GetWidth() const { return fGrid->GetWidth(); }
  int32_t GetHeight() const { return fGrid->GetHeight(); }
  IGridCanvas& GetCanvas() { return fGrid->GetCanvas(); }
  std::vector<std::string> GetRows(int32_t Row) const { return fGrid->GetRowTexts(Row); }
  void MouseToCell(int32_t X, int32_t Y, int32_t& ACol, int32_t& ARow) const;

  // ---- sizes and selection ----
  void SetLeft(int32_t Value) { fGrid->SetLeft(Value); }
  void SetTop(int32_t Value) { fGrid->SetTop(Value); }
  // Then AutoSize.
  void SetWidth(int32_t Value);
  void SetHeight(int32_t Value);
  // A change resynchronises the tables. RowCount stays above FixedRows.
  void SetColCount(int32_t Value);
  void SetRowCount(int32_t Value);
  // Then marks every fixed column read-only.
  void SetFixedCols(int32_t Value);
  // Moves the selection without raising a change notification (clamped, with a warning).
  void SetRow(int32_t Value);
  // Ignored outside FixedRows .. RowCount - 1.
  void SetTopRow(int32_t Value);

  // ---- cells ----
  // The text, or "" with a warning outside the grid.
  std::string GetCell(int32_t Col, int32_t Row) const;
  // Ordinary write: length limit, refused with a warning on a read-only cell.
  void SetCell(int32_t Col, int32_t Row, const std::string& Value);
  // Write that ignores the read-only mark (titles, numbers, loading, sorting).
  void SetAuthorityCell(int32_t Col, int32_t Row, const std::string& Value);
  // Marks every row of a column; a column outside the tables is ignored.
  void SetReadOnly(int32_t ACol, bool ReadOnlyOrNotReadOnly);
  bool CheckBornes(int32_t ACol, int32_t ARow, bool ShowAlertIfNotGood) const;

  // ---- column names ----
  // Names the data columns from a ';'-delimited list of exactly that many titles.
  void SetTitles(const std::string& TheTitres);
  void SetColName(int32_t Col, const std::string& Value);
  std::string GetColName(int32_t Col) const;
  // Lowest index bearing the name, else -1 with an error.
  int32_t GetColIndex(const std::string& AColName) const;
  // The same without any report: -1 when no column has that name.
  int32_t FindColIndex(const std::string& AColName) const;
  std::string GetCellFromColName(const std::string& Col, int32_t Row) const;
  void SetCellFromColName(const std::string& Col, int32_t Row, const std::string& Value);
  void SetAuthorityCellFromColName(const std::string& Col, int32_t Row, const std::string& Value);

  // ---- table upkeep ----
  void NumeroterLignes();
  // Resizes every attribute table to the widget, then numbers, recolours and AutoSizes.
  // A row-count change made through SetRowCount only works on the rows it adds or removes:
  // the rows kept are already in the state a full resynchronisation would give them.
  void MettreAJour();
  // MettreAJour, then an immediate repaint.
  void Refresh();

  // ---- rows, loading, finds ----
  // Empty row at Pos (FixedRows .. RowCount); formats copied from the row at Pos or default.
  void InsertEmptyLine(int32_t Pos, bool CopyFormats);
  void DeleteLine(int32_t Pos);
  // Empties every data cell.
  void Clear();
  // Fills the data cells with the fields of AStr, (data column count) fields per row.
  void LoadLinesFromString(const std::string& AStr, char Sep,
                           TProcedureCallback CallbackForTimerUpdate = nullptr);
  // First cell equal to Val in the named column, or in every data column; (-1, -1) if none.
  TPairInteger FindFirstCell(const std::string& Val, const std::string& TheField) const;
  void FindCellsBeginsBy(const std::string& Val, TGridResultList* AddToResultList,
                         int32_t LocColIndex) const;
  void FindCellsBeginsBy(const std::string& Val, TGridResultList* AddToResultList,
                         const std::string& TheField) const;
  void FindCellsContains(const std::string& Val, TGridResultList* AddToResultList,
                         int32_t TheColIndex) const;
  void FindCellsContains(const std::string& Val, TGridResultList* AddToResultList,
                         const std::string& TheField) const;
  // A row matches when its cell contains every word.
  void FindCellsContains(const std::vector<std::string>& Val, TGridResultList* AddToResultList,
                         int32_t TheColIndex) const;
  void FindCellsContains(const std::vector<std::string>& Val, TGridResultList* AddToResultList,
                         const std::string& TheField) const;
  void FindCellsContains(const TStringList& Val, TGridResultList* AddToResultList,
                         int32_t TheColIndex) const;
  void FindCellsContains(const TStringList& Val, TGridResultList* AddToResultList,
                         const std::string& TheField) const;

  // ---- column lookups for readers of a large grid: the answers of the walk from the top ----
  // No report; ACol must lie inside the grid. A column searched again while its texts have
  // not changed is indexed (a copy of its texts), when the widget counts its text changes
  // (GetTextRevision) and the grid is large; any change of a text or of the size, through
  // the wrapper or the widget, makes the index stale and the next searches rebuild it.
  // The first data row whose cell equals Val, -1 when none.
  int32_t FirstRowEqual(int32_t ACol, std::string_view Val) const;
  // The data rows, top first, whose cell begins with Val; none for an empty Val.
  std::vector<int32_t> RowsBeginningWith(int32_t ACol, std::string_view Val) const;
  // The data rows, top first, whose cell contains Val, at most MaxRows of them when
  // MaxRows >= 0; none for an empty Val.
  std::vector<int32_t> RowsContaining(int32_t ACol, std::string_view Val, int32_t MaxRows) const;
  // Grids with fewer data rows are always walked.
  static constexpr int32_t CONST_MIN_INDEXED_ROWS = 1024;
  // Whether column ACol holds an index that is up to date (it answers the next lookup).
  bool HasColumnIndex(int32_t ACol) const;

  // ---- colours and fonts ----
  // Resets backgrounds to the default (every cell of the tables, or one).
  void InitColors();
  void InitColors(int32_t ACol, int32_t ARow);
  // Data cells only; holds until the cell's next reset.
  void SetBackgroundColor(int32_t ACol, int32_t ARow, TColor AColor);
  // The same, under the spelling the station's callers also use.
  void SetBackGroundColor(int32_t ACol, int32_t ARow, TColor AColor) {
    SetBackgroundColor(ACol, ARow, AColor);
  }
  // Cell font setters; cells outside the tables are ignored.
  void SetCellTextColor(int32_t ACol, int32_t ARow, TColor AColor);
  void SetCellFontSize(int32_t ACol, int32_t ARow, int32_t ASize);
  void SetCellFontStyle(int32_t ACol, int32_t ARow, TFontStyles AStyle);
  static void CopyFont(const TGridCellFont& SourceFont, TGridCellFont& DestFont);

  // ---- colour constraints ----
  void InitColColorConstraints();
  void ExecuteColorConstraints();
  void ExecuteColorConstraints(int32_t ACol);
  void ExecuteColorConstraints(int32_t ACol, int32_t ARow);
  // Appends a constraint to one cell, or to every row of a column; outside: ignored.
  void AddColorConstraint(int32_t ACol, int32_t ARow,
                          const TQuadrupletTypeSimpleColorHintContrainte& AConstraint);
  void AddColColorConstraint(int32_t ACol,
                             const TQuadrupletTypeSimpleColorHintContrainte& AConstraint);

  // ---- behaviour ----
  void SetActivationTraitements(bool Value);
  void SetOldCellVal(const std::string& Value);
  // Change notification of one cell: the change callback, then the cell's colours.
  void OnChange(int32_t Col, int32_t Row, const std::string& OldVal);
  // Sorts the data rows by a column's texts (direction fSensTri); texts move, formats stay.
  void TrierColonne(int32_t ThatCol);
  void TrierColonne(int32_t ThatCol, const TPairStringIntCompare& Func);
  // Column widths from the content, the free width shared in proportion.
  void AutoSize();

  // ---- widget event handlers (installed on the widget; public for direct calls) ----
  void OnClick();
  void OnDblClick();
  void OnDrawCell(int32_t ACol, int32_t ARow, const TGridRect& Rect, TGridDrawState State,
                  IGridCanvas& Canvas);
  void OnEnter();
  void OnExit();
  void OnGetEditText(int32_t ACol, int32_t ARow, std::string& Value);
  void OnSetEditText(int32_t ACol, int32_t ARow, const std::string& Value);
  void OnKeyDown(uint16_t& Key, TShiftState Shift);
  void OnKeyPress(char& Key);
  void OnKeyUp(uint16_t& Key, TShiftState Shift);
  void OnMouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void OnMouseMove(TShiftState Shift, int32_t X, int32_t Y);
  void OnMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void OnMouseWheelDown(TShiftState Shift, int32_t X, int32_t Y, bool& Handled);
  void OnMouseWheelUp(TShiftState Shift, int32_t X, int32_t Y, bool& Handled);
  void OnSelectCell(int32_t ACol, int32_t ARow, bool& CanSelect);

  // ---- per-cell attributes (defaults for cells outside the tables) ----
  TColor GetBackgroundColor(int32_t ACol, int32_t ARow) const;
  TGridCellFont GetCellFont(int32_t ACol, int32_t ARow) const;
  bool GetCellReadOnly(int32_t ACol, int32_t ARow) const;
  void SetCellReadOnly(int32_t ACol, int32_t ARow, bool Value);
  int32_t GetCellTextMaxLength(int32_t ACol, int32_t ARow) const;
  void SetCellTextMaxLength(int32_t ACol, int32_t ARow, int32_t Value);
  std::string GetCellAuthorizedChar(int32_t ACol, int32_t ARow) const;
  void SetCellAuthorizedChar(int32_t ACol, int32_t ARow, const std::string& Value);
  std::string GetCellHint(int32_t ACol, int32_t ARow) const;
  int32_t GetColorConstraintCount(int32_t ACol, int32_t ARow) const;
  // Shape of the attribute tables: columns, and rows of one column (0 outside).
  int32_t GetTableColCount() const { return static_cast<int32_t>(fGridBackColor.size()); }
  int32_t GetTableRowCount(int32_t ACol) const;
  // What the attribute tables of one column hold in memory: runs (or entries) summed over
  // the tables (0 outside).
  int64_t GetTableStoredEntries(int32_t ACol) const;
  // The first difference between the attribute tables and column names of two wrappers
  // ("" when they hold the same), to check that the upkeep of the tables is exact.
  std::string FirstAttributeDifference(const TMyStringGrid& Other) const;

  // ---- state ----
  const std::string& GetOldCellVal() const { return fOldCellVal; }
  TPairInteger GetLastKeyPressedCell() const { return fLastKeyPressedCell; }
  bool GetSensTri() const { return fSensTri; }
  int32_t GetColTri() const { return fColTri; }
  TColor GetDefaultBackColor() const { return fDefaultBackColor; }
  void SetDefaultBackColor(TColor Value);
  void SetSelectedColorIsDarker(bool Value) { fSelectedColorIsDarker = Value; }
  void SetNumerotationFlag(bool Value);
  void SetAutoSizeFlag(bool Value) { fAutoSizeFlag = Value; }

 private:
  template <typename T>
  using TTable = std::vector<TAttributeColumn<T>>;

  void Initialisation(TOnChangeEvent OnChangeProc);
  void InstallHandlers();
  void RestoreHandlers();
  bool InTables(int32_t ACol, int32_t ARow) const;
  bool IsFixedCell(int32_t ACol, int32_t ARow) const;
  std::string LimitedText(int32_t Col, int32_t Row, const std::string& Value) const;
  // The same for a view: Value itself, or the cut text kept in Scratch.
  std::string_view LimitedText(int32_t Col, int32_t Row, std::string_view Value,
                               std::string& Scratch) const;
  // SetAuthorityCell from a view of the text (the load writes its fields without copies).
  void SetAuthorityCellView(int32_t Col, int32_t Row, std::string_view Value);
  // Authority writes of many cells in a row, with the effects SetAuthorityCellView has on
  // each: possible while the tables are in step with the widget and no colour constraint
  // was ever added. Begin, then WriteInBulk for cells inside the grid, then EndBulk with the
  // columns and rows written (every cell of that block).
  bool CanWriteInBulk() const;
  void BeginBulk();
  void WriteInBulk(int32_t Col, int32_t Row, std::string_view Value);
  void EndBulk(int32_t FromCol, int32_t ToCol, int32_t FromRow, int32_t ToRow);
  // A cell's text without a copy when the widget allows it, else read into Scratch.
  std::string_view CellText(int32_t Col, int32_t Row, std::string& Scratch) const;
  // Reports an unknown column once (as the first row read would) instead of once per row.
  bool ColumnSearchable(int32_t ACol) const;
  int32_t MeasuredWidth(std::string_view Text);
  // The measured width of a cell's text (line numbers are remembered by row number).
  int32_t CellWidth(int32_t Col, int32_t Row, std::string& Scratch);
  // Forgets the measured widths when the widget's font has changed; false then.
  bool WidthCacheFontUnchanged();
  // Column widths of the widget from the content widths (AutoSize steps 1 and 3 to 6).
  void ApplyColumnWidths(std::vector<int64_t>& Tailles);

  // ---- upkeep that keeps a row-count change proportional to the rows it changes ----
  // Brings the tables to the widget's size; rows below FromRow already hold the state the
  // full resynchronisation (FromRow 0) would give them.
  void Resynchronise(int32_t FromRow);
  // Writes the line numbers of rows FirstRow onwards (NumeroterLignes from row 1).
  void NumberRowsFrom(int32_t FirstRow);
  bool TablesMatch(int32_t Cols, int32_t Rows) const;
  // The widget's texts changed without the wrapper: forget what was derived from them.
  void CheckWidgetRevision();
  void NoteWidgetRevision();
  // A cell's text is about to change (through the wrapper or the widget's editor).
  void NoteCellWrite(int32_t Col, int32_t Row);
  // The same once the widget's revision is known to be the wrapper's own.
  void NoteCellWritten(int32_t Col, int32_t Row);
  // Without constraints: the default hint for the data cells of columns FromCol to ToCol - 1,
  // rows FromRow to ToRow - 1.
  void ResetDataHints(int32_t FromCol, int32_t ToCol, int32_t FromRow, int32_t ToRow);
  void ForgetWidths();
  // Calls Apply(table, value) for every attribute table with the value a new row takes in it
  // (the defaults, the widget's font).
  template <typename F>
  void EachAttributeTable(F&& Apply);
  void QueueWidth(int32_t Col, int32_t Row);
  void TrackRowCountChange(int32_t OldRows, int32_t NewRows);
  // AutoSize from the widths measured so far plus the cells changed since.
  void AutoSizeFromTrackedWidths();
  template <typename Fn>
  void ForEachSearchedColumn(const std::string& TheField, Fn Search) const;
  // The up-to-date index of a column, or null when the column is to be walked.
  const TGridColumnIndex* ColumnIndex(int32_t ACol) const;

  IStringGridWidget* fGrid;
  TAttributeStorage fStorage;
  TTable<TColor> fGridBackColor;
  TTable<TGridCellFont> fGridFont;
  TTable<int32_t> fGridTextMaxLength;
  TTable<int32_t> fGridMaxDecimalDigits;
  TTable<uint8_t> fGridReadOnly;
  TTable<uint8_t> fGridHiddenChars;
  TTable<std::string> fGridAuthorizedChar;
  TTable<std::string> fGridDefaultValue;
  TTable<double> fGridMaxValue;
  TTable<double> fGridMinValue;
  TTable<TColorConstraintList> fGridColorConstraints;
  TTable<std::string> fGridHints;
  std::vector<std::string> fColNames;
  std::string fOldCellVal;
  int32_t fOldCellCol = 0;
  int32_t fOldCellRow = 0;
  TPairInteger fLastKeyPressedCell;
  bool fSensTri = true;
  int32_t fColTri = 0;
  bool fOnChangeFlag = true;
  bool fUpdateColorsFlag = true;
  bool fMettreAJourFlag = true;
  bool fNumerotationFlag = true;
  bool fAutoSizeFlag = true;
  bool fUpdateOldCellVal = true;
  bool fActivationSelectCell = true;
  bool fSelectedColorIsDarker = false;
  TColor fDefaultBackColor = CONST_DEFAULT_BACKGROUND_COLOR;
  int32_t fDefaultTextMaxLength = CONST_DEFAULT_TEXT_MAX_LENGTH;
  int32_t fDefaultMaxDecimalDigits = CONST_DEFAULT_MAX_DECIMAL_DIGIT;
  bool fDefaultReadOnly = CONST_DEFAULT_READ_ONLY;
  bool fDefaultHiddenChars = CONST_DEFAULT_HIDDEN_CHARS;
  std::string fDefaultAuthorizedChar = CONST_DEFAULT_AUTHORIZED_CHAR;
  std::string fDefaultTextValue = CONST_DEFAULT_TEXT_VALUE;
  double fDefaultMaxValue = CONST_DEFAULT_MAX_VALUE;
  double fDefaultMinValue = CONST_DEFAULT_MIN_VALUE;
  std::string fDefaultHint = CONST_DEFAULT_HINT;
  TColor fGridSelectedBackgroundColor = CONST_DEFAULT_SELECTED_BACKGROUND_COLOR;
  TColor fGridFixedColor = CONST_DEFAULT_FIXED_COLOR;
  // Reference tables, never set by the station; released with the wrapper when set.
  std::unique_ptr<TMyDatabase> fDBPays;
  std::unique_ptr<TMyDatabase> fDBPsychotropes;
  std::unique_ptr<TMyDatabase> fDBStupefiants;

  // Handlers found on the widget at creation, chained to after the wrapper's own handling.
  TStringGridEvents fSaved;
  TOnChangeEvent fCallbackOnChange;

  // Text widths measured in the widget's font, reused across AutoSize runs.
  struct TTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, int32_t, TTextHash, std::equal_to<>> fWidthCache;
  int32_t fEmptyTextWidth = -1;  // the width of "", measured once per font
  // Width of the line number of each row (-1 = not yet), in the same font: all different,
  // they would flood the cache of texts.
  std::vector<int32_t> fLineNumberWidths;
  TGridCellFont fWidthCacheFont;
  int32_t fWidthCacheProbe = -1;

  // What lets a row-count change skip the rows it keeps.
  bool fBackColorsDirty = false;  // some background may differ from fDefaultBackColor
  bool fConstraintsUsed = false;  // a colour constraint was added once
  int32_t fNumberedRows = 0;      // rows 1 .. fNumberedRows - 1 hold their line numbers
  uint64_t fKnownRevision = 0;    // the widget's text revision after the wrapper's last change
  // Measured width of every cell ([column][row], -1 = not yet), and per column the widest
  // width and how many cells have it; valid while fWidthsValid. Changed cells wait in
  // fPendingWidths until the next AutoSize.
  bool fWidthsValid = false;
  std::vector<std::vector<int32_t>> fCellWidth;
  std::vector<int32_t> fColMaxWidth;
  std::vector<int32_t> fColMaxCount;
  std::vector<std::pair<int32_t, int32_t>> fPendingWidths;

  // Column indexes for the lookups, and per column the text revision of its last search.
  mutable std::vector<std::unique_ptr<TGridColumnIndex>> fColumnIndexes;
  mutable std::vector<uint64_t> fLastSearchRevision;
};

// --- in-memory widget and recording canvas ---------------------------------------------------
// A canvas that draws nothing and records each call. Text metric: CharWidth pixels per byte,
// CharHeight pixels high.
class TRecordingGridCanvas : public IGridCanvas {
 public:
  enum class TOpKind { Brush, Fill, FontColor, FontSize, FontStyle, Text };
  struct TOp {
    TOpKind Kind;
    TGridRect Rect;     // Fill, Text
    TColor Color;       // Brush, FontColor; for Fill the brush, for Text the font colour
    int32_t X, Y;       // Text
    int32_t Size;       // FontSize; for Text the font size
    TFontStyles Style;  // FontStyle; for Text the font style
    std::string Text;
  };

  void SetBrushColor(TColor Color) override;
  void FillRect(const TGridRect& Rect) override;
  void SetFontColor(TColor Color) override;
  void SetFontSize(int32_t Size) override;
  void SetFontStyle(TFontStyles Style) override;
  int32_t TextWidth(const std::string& Text) override;
  int32_t TextHeight(const std::string& Text) override;
  void TextRect(const TGridRect& Rect, int32_t X, int32_t Y, const std::string& Text) override;

  // The last operation of a kind, or null.
  const TOp* Last(TOpKind Kind) const;

  int32_t CharWidth = 7;
  int32_t CharHeight = 13;
  TColor BrushColor = clWhite;
  TGridCellFont Font;
  std::vector<TOp> ops;
};

// An in-memory string grid: cell texts stored per column, a fixed row height and a
// deterministic text metric (CharWidth pixels per byte). Setting Row/Col raises OnSelectCell;
// SelectCell plays a user's move; PaintCell plays the widget painting one cell.
class TMemoryStringGrid : public TStoredStringGrid {
 public:
  TMemoryStringGrid(int32_t ColCount = 5, int32_t RowCount = 5, int32_t FixedCols = 1,
                    int32_t FixedRows = 1);

  void SetCellsView(int32_t ACol, int32_t ARow, std::string_view Value) override;

  void SetColCount(int32_t Value) override;
  void SetRowCount(int32_t Value) override;
  void SetFixedCols(int32_t Value) override;
  void SetFixedRows(int32_t Value) override;

  void SetCol(int32_t Value) override;
  void SetRow(int32_t Value) override;
  int32_t GetTopRow() const override { return fTopRow; }
  void SetTopRow(int32_t Value) override;
  int32_t GetVisibleRowCount() const override;

  void InsertRow(int32_t Index) override;
  void DeleteRow(int32_t Index) override;

  bool GetEditorMode() const override { return fEditorMode; }
  void SetEditorMode(bool Value) override { fEditorMode = Value; }
  bool GetEditingOption() const override { return fEditing; }
  void SetEditingOption(bool Value) override { fEditing = Value; }
  bool GetRowSelectOption() const override { return fRowSelect; }
  void SetRowSelectOption(bool Value) { fRowSelect = Value; }

  int32_t GetLeft() const override { return fLeft; }
  void SetLeft(int32_t Value) override { fLeft = Value; }
  int32_t GetTop() const override { return fTop; }
  void SetTop(int32_t Value) override { fTop = Value; }
  int32_t GetWidth() const override { return fWidth; }
  void SetWidth(int32_t Value) override { fWidth = Value; }
  int32_t GetHeight() const override { return fHeight; }
  void SetHeight(int32_t Value) override { fHeight = Value; }
  int32_t GetColWidth(int32_t ACol) const override;
  void SetColWidth(int32_t ACol, int32_t Value) override;

  TGridCellFont GetFont() const override { return fFont; }
  void SetFont(const TGridCellFont& Value) { fFont = Value; }
  int32_t TextWidth(const std::string& Text) const override;
  int32_t TextHeight(const std::string& Text) const override;
  IGridCanvas& GetCanvas() override { return fCanvas; }

  void MouseToCell(int32_t X, int32_t Y, int32_t& ACol, int32_t& ARow) const override;
  void GetCursorClientPos(int32_t& X, int32_t& Y) const override;
  void Repaint() override { ++repaintCount; }
  void SetHint(const std::string& Value) override { fHint = Value; }
  std::string GetHint() const override { return fHint; }

  // A user's move to (ACol, ARow): asks OnSelectCell, moves when allowed.
  bool SelectCell(int32_t ACol, int32_t ARow);
  // Paints one cell through OnDrawCell on Canvas, with the cell's rectangle and state.
  void PaintCell(int32_t ACol, int32_t ARow, IGridCanvas& Canvas);
  // The client rectangle of a cell (no horizontal scrolling; rows from TopRow).
  TGridRect CellRect(int32_t ACol, int32_t ARow) const;
  // How many times a text was measured (the cost AutoSize should keep low).
  int64_t MeasureCount() const { return fMeasureCount; }
  // How many cell writes the widget received.
  int64_t CellWriteCount() const { return fCellWriteCount; }

  int32_t CharWidth = 7;
  int32_t CharHeight = 13;
  int32_t DefaultColWidth = 64;
  int32_t DefaultRowHeight = 24;
  int32_t cursorX = 0;
  int32_t cursorY = 0;
  int32_t repaintCount = 0;

 private:
  bool MoveTo(int32_t ACol, int32_t ARow);
  void ClampCurrent();

  int32_t fTopRow = 0;
  bool fEditorMode = false;
  bool fEditing = true;
  bool fRowSelect = false;
  int32_t fLeft = 0;
  int32_t fTop = 0;
  int32_t fWidth = 320;
  int32_t fHeight = 240;
  TGridCellFont fFont;
  std::string fHint;
  mutable int64_t fMeasureCount = 0;
  int64_t fCellWriteCount = 0;
  TRecordingGridCanvas fCanvas;
};

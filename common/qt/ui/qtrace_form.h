// The trace window: a memo of trace lines, ten follow-up labels and a "clear" button.
// It is the messenger's ITraceView; the program entry installs it as Trace_Form.
// Closing it only hides it; the messenger keeps writing into it while hidden. It opens whole
// on its screen, decorations included; its text area follows its size.
// The trace lines are kept as the bytes traced; the memo shows each line as UTF-8 when it
// is valid UTF-8, as Latin-1 otherwise, from the next turn of the event loop (or Refresh).
#pragma once
#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "ltrace_unit.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TTrace_Form : public QWidget, public ITraceView {
  Q_OBJECT
 public:
  // Opens at its designed place, or, given the main window, where it leaves it uncovered.
  explicit TTrace_Form(QWidget* parent = nullptr, const QWidget* KeepClearOf = nullptr);
  ~TTrace_Form() override;

  // ITraceView
  void AppendLine(const std::string& line) override;
  std::vector<std::string> Lines() const override { return fLines; }
  size_t LineCount() const override { return fLines.size(); }
  void WriteLines(size_t First, std::ostream& out) const override;
  uint64_t Revision() const override { return fRevision; }
  void SetLabelCaption(int channel, const std::string& text) override;
  std::string LabelCaption(int channel) const override;
  void RepaintLabel(int channel) override;
  void RepaintMemo() override;
  void RepaintWindow() override;
  void Clear() override;

  QPlainTextEdit* Trace_Memo = nullptr;
  std::array<QLabel*, 10> Labels{};  // Label1 .. Label10
  QPushButton* Button1 = nullptr;    // "clear"

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Once the window manager has framed the window: moves it so that the frame is whole on
  // its screen (the place was chosen before the decorations were known).
  void KeepWholeOnScreen();
  bool fPlacedWhole = false;
  void FormCreate();
  void Button1Click();
  // The operator edited the memo: its lines become the trace; a line whose text is
  // unchanged keeps its bytes.
  void TakeOperatorEdit();
  // Adds the lines not shown yet to the memo.
  void ShowPendingLines();
  // The trace lines, as traced, one per memo line; the first fShown are in the memo.
  std::vector<std::string> fLines;
  size_t fShown = 0;
  bool fShowScheduled = false;
  // Bumped whenever lines are removed or rewritten.
  uint64_t fRevision = 0;
  // The label captions, as traced.
  std::array<std::string, 10> fCaptions;
  // Set while the messenger itself changes the memo.
  bool fAppending = false;
};

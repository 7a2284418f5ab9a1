// The trace window: a memo of trace lines, ten follow-up labels and a "clear" button.
// It is the messenger's ITraceView; the program entry installs it as Trace_Form.
// Closing it only hides it; the messenger keeps writing into it while hidden.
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
  explicit TTrace_Form(QWidget* parent = nullptr);
  ~TTrace_Form() override;

  // ITraceView
  void AppendLine(const std::string& line) override;
  std::vector<std::string> Lines() const override;
  void SetLabelCaption(int channel, const std::string& text) override;
  std::string LabelCaption(int channel) const override;
  void RepaintLabel(int channel) override;
  void RepaintMemo() override;
  void RepaintWindow() override;
  void Clear() override;

  QPlainTextEdit* Trace_Memo = nullptr;
  std::array<QLabel*, 10> Labels{};  // Label1 .. Label10
  QPushButton* Button1 = nullptr;    // "clear"

 private:
  void FormCreate();
  void Button1Click();
  // True while the memo holds no line at all (an empty line is still a line).
  bool fNoLine = true;
  // Set while the messenger itself changes the memo.
  bool fAppending = false;
};

// The box of M.Error and M.Show: one small window, always on top, that never takes the
// keyboard, so that a scanner's keys (and their Enter) keep going to the station's entry
// field while it is open. It returns at once; the texts shown pile up in the one window until
// the operator dismisses them all at once (its button, with the mouse, or Dismiss, which the
// station calls on the Escape key).
#pragma once
#include <QString>
#include <QStringList>
#include <memory>

#include "ltrace_unit.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class TQtMessageBox : public IMessageBox {
 public:
  TQtMessageBox();
  ~TQtMessageBox() override;
  // Adds the text to the window and shows it, without taking the keyboard; returns at once.
  void ShowModal(const std::string& text) override;
  // Hides the window and forgets its texts.
  void Dismiss();
  bool Showing() const;
  // The texts shown since the last dismissal, oldest first.
  QStringList Texts() const { return fTexts; }
  QWidget* Window() const { return fWindow.get(); }
  QPushButton* OkButton() const { return fOk; }

 private:
  std::unique_ptr<QWidget> fWindow;
  QLabel* fCount = nullptr;
  QPlainTextEdit* fText = nullptr;
  QPushButton* fOk = nullptr;
  QStringList fTexts;
};

// The box installed for M (GetMessageBox) when it is a TQtMessageBox, else null.
TQtMessageBox* InstalledQtMessageBox();

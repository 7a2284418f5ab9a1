// The modal information box of M.Error and M.Show over QMessageBox.
// It runs a nested event loop: timers and socket events go on while it is open.
#pragma once
#include "ltrace_unit.h"

class TQtMessageBox : public IMessageBox {
 public:
  void ShowModal(const std::string& text) override;
};

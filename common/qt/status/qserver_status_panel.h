// The Qt view of the server status: a band of three labels side by side, one a server, each with
// its name over its state in words, on the state's colour (read without the colour too), and a
// fourth shown only while the desk journal cannot be written; and the large notice over the results
// while the article list has not arrived. Neither takes the keyboard focus nor the mouse.
#pragma once
#include <QLabel>
#include <QWidget>
#include <array>

#include "lserver_status_unit.h"

class TQServerStatusPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TQServerStatusPanel(QWidget* parent = nullptr);
  // Shows what Status holds now.
  void Show(const TServerStatus& Status);
  QLabel* ServerLabel(TServer S) const {
    return fServers[static_cast<size_t>(S) % fServers.size()];
  }
  QLabel* JournalLabel() const { return fJournal; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitFonts();
  std::array<QLabel*, CONST_NB_SERVEURS> fServers{};
  QLabel* fJournal = nullptr;
};

class TQArticlesWaitNotice : public QLabel {
  Q_OBJECT
 public:
  explicit TQArticlesWaitNotice(QWidget* parent = nullptr);
  // Shows the notice while the article list has not arrived, hides it once it has.
  void Show(const TServerStatus& Status);
  // Lies over Area's middle, as large as its width allows.
  void PlaceOver(const QRect& Area);
};

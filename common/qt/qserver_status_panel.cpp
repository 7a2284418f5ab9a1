// Server status panel and article-list notice.
#include "qserver_status_panel.h"

#include <QFont>
#include <QFontMetrics>
#include <QPalette>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QColor ToQColor(TColor C) {
  return QColor(static_cast<int>(C & 0xFF), static_cast<int>((C >> 8) & 0xFF),
                static_cast<int>((C >> 16) & 0xFF));
}

// White words on dark colours, black on light ones.
QColor TextOn(const QColor& Back) {
  return Back.lightness() > 140 ? QColor(Qt::black) : QColor(Qt::white);
}

void Paint(QLabel* Label, const QColor& Back) {
  QPalette p = Label->palette();
  p.setColor(QPalette::Window, Back);
  p.setColor(QPalette::WindowText, TextOn(Back));
  Label->setPalette(p);
}

QLabel* NewLabel(QWidget* Parent, const char* Name) {
  QLabel* l = new QLabel(Parent);
  l->setObjectName(Name);
  l->setTextFormat(Qt::PlainText);
  l->setAutoFillBackground(true);
  l->setFocusPolicy(Qt::NoFocus);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  l->setMargin(2);
  l->setMinimumSize(0, 0);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  return l;
}

}  // namespace

TQServerStatusPanel::TQServerStatusPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("ServerStatus_Panel");
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  static const char* const kNames[] = {"ServerStatus_Articles", "ServerStatus_Gestion",
                                       "ServerStatus_Compta"};
  for (size_t i = 0; i < fServers.size(); ++i) {
    fServers[i] = NewLabel(this, kNames[i]);
    layout->addWidget(fServers[i]);
  }
  fJournal = NewLabel(this, "ServerStatus_Journal");
  layout->addWidget(fJournal);
  fJournal->hide();
  Show(TServerStatus());
}

void TQServerStatusPanel::Show(const TServerStatus& Status) {
  for (size_t i = 0; i < fServers.size(); ++i) {
    const TServer s = static_cast<TServer>(i);
    fServers[i]->setText(QString::fromStdString(Status.Line(s)));
    Paint(fServers[i], ToQColor(Status.Colour(s)));
  }
  const bool fault = !Status.JournalFault().empty();
  fJournal->setText(QString::fromStdString(Status.JournalFault()));
  Paint(fJournal, QColor(255, 0, 0));
  if (fault != fJournal->isVisible()) {
    fJournal->setVisible(fault);
    FitFonts();
  }
}

void TQServerStatusPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitFonts();
}

void TQServerStatusPanel::FitFonts() {
  const int rows = fJournal->isVisibleTo(this) ? 4 : 3;
  QFont f = font();
  f.setBold(true);
  f.setPixelSize(std::clamp((height() - 2 * (rows - 1)) / rows * 6 / 10, 8, 24));
  for (QLabel* l : fServers) l->setFont(f);
  fJournal->setFont(f);
}

TQArticlesWaitNotice::TQArticlesWaitNotice(QWidget* parent) : QLabel(parent) {
  setObjectName("AttenteArticles_Label");
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFrameShape(QFrame::Box);
  setLineWidth(2);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::WindowText, Qt::black);
  setPalette(p);
  hide();
}

void TQArticlesWaitNotice::Show(const TServerStatus& Status) {
  const std::string text = Status.AttenteArticles();
  setText(QString::fromStdString(text));
  setVisible(!text.empty());
  if (!text.empty()) raise();
}

void TQArticlesWaitNotice::PlaceOver(const QRect& Area) {
  QFont f = font();
  f.setBold(true);
  f.setPixelSize(std::clamp(Area.width() / 24, 12, 48));
  setFont(f);
  const int w = Area.width() * 9 / 10;
  const int h = std::min(Area.height(), QFontMetrics(f).height() * 5);
  setGeometry(Area.x() + (Area.width() - w) / 2, Area.y() + (Area.height() - h) / 2, w, h);
}

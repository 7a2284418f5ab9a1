// Server status panel and article-list notice.
#include "qserver_status_panel.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPalette>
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
  l->setAlignment(Qt::AlignCenter);
  l->setMargin(1);
  l->setMinimumSize(0, 0);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  return l;
}

}  // namespace

TQServerStatusPanel::TQServerStatusPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("ServerStatus_Panel");
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QHBoxLayout(this);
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
    // The name over the state: a narrow band still shows both.
    // Reports waiting for the server's confirmation, on a third line while there are some.
    const std::string waiting = Status.WaitingText(s);
    fServers[i]->setText(QString::fromUtf8(ServerName(s)) + "\n" +
                         QString::fromUtf8(ServerStateText(Status.State(s))) +
                         (waiting.empty() ? QString() : "\n" + QString::fromStdString(waiting)));
    fServers[i]->setAccessibleName(QString::fromStdString(Status.Line(s)));
    Paint(fServers[i], ToQColor(Status.Colour(s)));
  }
  const bool fault = !Status.JournalFault().empty();
  fJournal->setText(QString::fromStdString(Status.JournalFault()).replace(" : ", "\n"));
  Paint(fJournal, QColor(255, 0, 0));
  fJournal->setVisible(fault);
  FitFonts();
}

void TQServerStatusPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitFonts();
}

void TQServerStatusPanel::FitFonts() {
  // One size for all: the lines in the height, the widest text in a column's width.
  const int columns = fJournal->isVisibleTo(this) ? 4 : 3;
  const int columnWidth = std::max(1, (width() - 2 * (columns - 1)) / columns - 4);
  QFont f = font();
  f.setBold(true);
  int lines = 2;
  for (QLabel* l : fServers) lines = std::max(lines, static_cast<int>(l->text().count('\n')) + 1);
  int size = std::clamp((height() - 4) * 4 / (5 * lines), 6, 22);
  f.setPixelSize(size);
  int widest = 0;
  for (QLabel* l : fServers)
    for (const QString& line : l->text().split('\n'))
      widest = std::max(widest, QFontMetrics(f).horizontalAdvance(line));
  if (widest > columnWidth) size = std::max(6, size * columnWidth / widest);
  f.setPixelSize(size);
  for (QLabel* l : fServers) l->setFont(f);
  fJournal->setFont(f);
}

TQArticlesWaitNotice::TQArticlesWaitNotice(QWidget* parent) : QLabel(parent) {
  setObjectName("ArticlesWait_Label");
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
  const std::string text = Status.ArticlesWaitText();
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

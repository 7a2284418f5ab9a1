#include "qtrace_form.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>

#include "qtrace_form_place.h"

namespace {
struct LabelPlace {
  int left, top, width;
};
// Label1 .. Label10, as designed.
constexpr LabelPlace kLabelPlaces[10] = {{10, 9, 40},  {10, 24, 40},  {113, 6, 40}, {112, 24, 40},
                                         {10, 42, 40}, {112, 42, 40}, {10, 59, 40}, {113, 59, 40},
                                         {10, 77, 40}, {112, 77, 48}};

// A traced text as shown: UTF-8 when it is valid UTF-8, Latin-1 otherwise. A line break
// inside a line shows as its control picture, so that each trace line stays one memo line.
QString Readable(const std::string& bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(view);
  if (utf8.hasError()) text = QString::fromLatin1(view);
  if (bytes.find_first_of("\r\n") != std::string::npos) {
    text.replace(QChar('\n'), QChar(0x240A));
    text.replace(QChar('\r'), QChar(0x240D));
  }
  return text;
}
}  // namespace

TTrace_Form::TTrace_Form(QWidget* parent, const QWidget* KeepClearOf)
    : QWidget(parent, Qt::Window) {
  setWindowTitle("Trace");
  resize(363, 176);
  move(PlaceApartFromWindow(KeepClearOf, size(), QPoint(911, 570)));
  // Closing the main window ends the program even while this window is shown.
  setAttribute(Qt::WA_QuitOnClose, false);

  for (int i = 0; i < 10; ++i) {
    QLabel* label = new QLabel(QString("Label%1").arg(i + 1), this);
    label->setObjectName(QString("Label%1").arg(i + 1));
    label->setGeometry(kLabelPlaces[i].left, kLabelPlaces[i].top, kLabelPlaces[i].width, 14);
    Labels[i] = label;
    fCaptions[i] = "Label" + std::to_string(i + 1);
  }

  Trace_Memo = new QPlainTextEdit(this);
  Trace_Memo->setObjectName("Trace_Memo");
  Trace_Memo->setGeometry(6, 24, 345, 142);
  Trace_Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Trace_Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Trace_Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Trace_Memo->setReadOnly(false);
  connect(Trace_Memo, &QPlainTextEdit::textChanged, this, [this] {
    if (!fAppending) TakeOperatorEdit();
  });

  Button1 = new QPushButton("clear", this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(214, 5, 56, 19);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  FormCreate();
}

TTrace_Form::~TTrace_Form() {
  if (Trace_Form == this) Trace_Form = nullptr;
}

void TTrace_Form::FormCreate() {
  show();
}

void TTrace_Form::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The designed margins around the text area, whatever the window's size.
  if (Trace_Memo)
    Trace_Memo->setGeometry(6, 24, std::max(0, width() - 18), std::max(0, height() - 34));
}

bool TTrace_Form::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Expose:
    case QEvent::WindowActivate:
      if (!fPlacedWhole) KeepWholeOnScreen();
      break;
    default:
      break;
  }
  return handled;
}

void TTrace_Form::KeepWholeOnScreen() {
  if (!isVisible()) return;
  const QRect frame = frameGeometry();
  // Decorations not known yet: the frame is the client area.
  if (frame == geometry() && !(windowFlags() & Qt::FramelessWindowHint)) return;
  fPlacedWhole = true;
  const QScreen* s = screen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  if (area.contains(frame)) return;
  const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
  const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
  move(x, y);
}

void TTrace_Form::Button1Click() {
  Clear();
}

void TTrace_Form::AppendLine(const std::string& line) {
  fLines.push_back(line);
  // The memo shows the new lines at the next turn of the event loop, all at once: one
  // insertion and one layout for the lines of a whole handler.
  if (!fShowScheduled) {
    fShowScheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { ShowPendingLines(); }, Qt::QueuedConnection);
  }
}

void TTrace_Form::ShowPendingLines() {
  fShowScheduled = false;
  if (fShown >= fLines.size()) return;
  QString text;
  for (size_t i = fShown; i < fLines.size(); ++i) {
    if (i > fShown) text += QChar('\n');
    text += Readable(fLines[i]);
  }
  fAppending = true;
  // The first line takes the memo's one empty block; later ones add a block each.
  if (fShown == 0) {
    Trace_Memo->setPlainText(text);
  } else {
    Trace_Memo->appendPlainText(text);
  }
  fAppending = false;
  fShown = fLines.size();
}

void TTrace_Form::WriteLines(size_t First, std::ostream& out) const {
  ITraceView::WriteLines(fLines, First, out);
}

void TTrace_Form::TakeOperatorEdit() {
  std::vector<std::string> lines;
  const QTextDocument* doc = Trace_Memo->document();
  // An operator who empties the memo by hand leaves no line behind.
  if (!(doc->isEmpty() && doc->blockCount() <= 1)) {
    lines.reserve(fLines.size());
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      const size_t i = lines.size();
      const QString text = b.text();
      if (i < fShown && Readable(fLines[i]) == text)
        lines.push_back(fLines[i]);
      else
        lines.push_back(text.toStdString());
    }
  }
  // Lines not shown yet follow what the operator left.
  const size_t shown = lines.size();
  for (size_t i = fShown; i < fLines.size(); ++i) lines.push_back(std::move(fLines[i]));
  fLines = std::move(lines);
  fShown = shown;
  ++fRevision;
}

void TTrace_Form::SetLabelCaption(int channel, const std::string& text) {
  if (channel < 1 || channel > 10) return;
  QLabel* label = Labels[channel - 1];
  label->setTextFormat(Qt::PlainText);
  label->setText(Readable(text));
  fCaptions[channel - 1] = text;
  // Labels grow with their text, as the designed auto-sized labels do.
  label->adjustSize();
}

std::string TTrace_Form::LabelCaption(int channel) const {
  if (channel < 1 || channel > 10) return {};
  return fCaptions[channel - 1];
}

void TTrace_Form::RepaintLabel(int channel) {
  if (channel >= 1 && channel <= 10) Labels[channel - 1]->repaint();
}

void TTrace_Form::RepaintMemo() {
  ShowPendingLines();
  Trace_Memo->viewport()->repaint();
}

void TTrace_Form::RepaintWindow() {
  repaint();
}

void TTrace_Form::Clear() {
  fAppending = true;
  Trace_Memo->clear();
  fLines.clear();
  fShown = 0;
  ++fRevision;
  fAppending = false;
}

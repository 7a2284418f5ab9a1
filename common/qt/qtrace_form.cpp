#include "qtrace_form.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

namespace {
struct LabelPlace {
  int left, top, width;
};
// Label1 .. Label10, as designed.
constexpr LabelPlace kLabelPlaces[10] = {{10, 9, 40},  {10, 24, 40},  {113, 6, 40}, {112, 24, 40},
                                         {10, 42, 40}, {112, 42, 40}, {10, 59, 40}, {113, 59, 40},
                                         {10, 77, 40}, {112, 77, 48}};
}  // namespace

TTrace_Form::TTrace_Form(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("Trace");
  move(911, 570);
  resize(363, 176);
  // Closing the main window ends the program even while this window is shown.
  setAttribute(Qt::WA_QuitOnClose, false);

  for (int i = 0; i < 10; ++i) {
    QLabel* label = new QLabel(QString("Label%1").arg(i + 1), this);
    label->setObjectName(QString("Label%1").arg(i + 1));
    label->setGeometry(kLabelPlaces[i].left, kLabelPlaces[i].top, kLabelPlaces[i].width, 14);
    Labels[i] = label;
  }

  Trace_Memo = new QPlainTextEdit(this);
  Trace_Memo->setObjectName("Trace_Memo");
  Trace_Memo->setGeometry(6, 24, 345, 142);
  Trace_Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Trace_Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Trace_Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Trace_Memo->setReadOnly(false);
  // An operator who empties the memo by hand leaves no line behind.
  connect(Trace_Memo, &QPlainTextEdit::textChanged, this, [this] {
    if (Trace_Memo->document()->isEmpty() && Trace_Memo->document()->blockCount() <= 1 &&
        !fAppending)
      fNoLine = true;
    else if (!fAppending)
      fNoLine = false;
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

void TTrace_Form::Button1Click() {
  Clear();
}

void TTrace_Form::AppendLine(const std::string& line) {
  fAppending = true;
  const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
  if (fNoLine) {
    Trace_Memo->setPlainText(text);
  } else {
    Trace_Memo->appendPlainText(text);
  }
  fNoLine = false;
  fAppending = false;
}

std::vector<std::string> TTrace_Form::Lines() const {
  std::vector<std::string> out;
  if (fNoLine) return out;
  const QTextDocument* doc = Trace_Memo->document();
  out.reserve(static_cast<size_t>(doc->blockCount()));
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    out.push_back(b.text().toStdString());
  }
  return out;
}

void TTrace_Form::SetLabelCaption(int channel, const std::string& text) {
  if (channel < 1 || channel > 10) return;
  QLabel* label = Labels[channel - 1];
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // Labels grow with their text, as the designed auto-sized labels do.
  label->adjustSize();
}

std::string TTrace_Form::LabelCaption(int channel) const {
  if (channel < 1 || channel > 10) return {};
  return Labels[channel - 1]->text().toStdString();
}

void TTrace_Form::RepaintLabel(int channel) {
  if (channel >= 1 && channel <= 10) Labels[channel - 1]->repaint();
}

void TTrace_Form::RepaintMemo() {
  Trace_Memo->viewport()->repaint();
}

void TTrace_Form::RepaintWindow() {
  repaint();
}

void TTrace_Form::Clear() {
  fAppending = true;
  Trace_Memo->clear();
  fNoLine = true;
  fAppending = false;
}

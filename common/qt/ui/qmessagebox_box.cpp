#include "qmessagebox_box.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

TQtMessageBox::TQtMessageBox() {
  fWindow = std::make_unique<QWidget>(
      nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  fWindow->setObjectName("MessageBox");
  fWindow->setWindowTitle(QCoreApplication::applicationName());
  fWindow->setAttribute(Qt::WA_ShowWithoutActivating);
  fWindow->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(fWindow.get());
  fCount = new QLabel(fWindow.get());
  fText = new QPlainTextEdit(fWindow.get());
  // Messages may quote outside data: shown as written, never as markup.
  fText->setReadOnly(true);
  fText->setFocusPolicy(Qt::NoFocus);
  fText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  fOk = new QPushButton("OK", fWindow.get());
  fOk->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(fCount);
  layout->addWidget(fText);
  layout->addWidget(fOk);
  fWindow->resize(520, 220);
  QObject::connect(fOk, &QPushButton::clicked, fWindow.get(), [this] { Dismiss(); });
}

TQtMessageBox::~TQtMessageBox() = default;

void TQtMessageBox::ShowModal(const std::string& text) {
  fTexts << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  fText->setPlainText(fTexts.join('\n'));
  fCount->setText(fTexts.size() == 1
                      ? QString("1 message")
                      : QString("%1 messages (OK ou Echap les ferme tous)").arg(fTexts.size()));
  if (!fWindow->isVisible()) {
    // Top centre of the screen, clear of the entry field.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      fWindow->move(area.x() + (area.width() - fWindow->width()) / 2, area.y() + 40);
    }
    fWindow->show();
  }
  fWindow->raise();
}

void TQtMessageBox::Dismiss() {
  fTexts.clear();
  fText->clear();
  fWindow->hide();
}

bool TQtMessageBox::Showing() const {
  return fWindow->isVisible();
}

TQtMessageBox* InstalledQtMessageBox() {
  return dynamic_cast<TQtMessageBox*>(GetMessageBox());
}

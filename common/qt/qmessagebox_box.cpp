#include "qmessagebox_box.h"

#include <QCoreApplication>
#include <QMessageBox>

void TQtMessageBox::ShowModal(const std::string& text) {
  QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                  QMessageBox::Ok);
  // Messages may quote outside data: shown as written, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

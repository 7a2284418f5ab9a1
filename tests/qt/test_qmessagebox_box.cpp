// The messenger's box: it returns at once, never takes the keyboard, gathers every message
// until one dismissal, and the messenger still saves the trace before showing it.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <sstream>

#include "qmessagebox_box.h"
#include "qt_test_main.h"

namespace {

TEST(QtMessageBox, ReturnsAtOnceAndGathersMessagesUntilOneDismissal) {
  TQtMessageBox box;
  SetMessageBox(&box);
  EXPECT_EQ(InstalledQtMessageBox(), &box);
  TMemoryTraceView trace;
  Trace_Form = &trace;

  M->Error("erreur encodage date : ", "281340");
  M->Error("erreur encodage date : ", "281340");
  M->Show("fin");
  // All three in one window, in order; the trace has every line and is saved.
  EXPECT_TRUE(box.Showing());
  EXPECT_EQ(box.Texts(), (QStringList{"erreur encodage date :  281340",
                                      "erreur encodage date :  281340", "fin"}));
  EXPECT_EQ(box.Window()->findChild<QPlainTextEdit*>()->toPlainText(), box.Texts().join('\n'));
  EXPECT_EQ(trace.lines.size(), 9u);
  std::ifstream file(CONST_TRACE_FILENAME);
  std::stringstream saved;
  saved << file.rdbuf();
  EXPECT_NE(saved.str().find("fin"), std::string::npos);

  // It never takes the keyboard, nor does anything in it.
  EXPECT_TRUE(box.Window()->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(box.Window()->testAttribute(Qt::WA_ShowWithoutActivating));
  for (QWidget* w : box.Window()->findChildren<QWidget*>())
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->metaObject()->className();

  // One click dismisses them all; the next message opens it afresh with that one alone.
  QTest::mouseClick(box.OkButton(), Qt::LeftButton);
  EXPECT_FALSE(box.Showing());
  EXPECT_TRUE(box.Texts().isEmpty());
  M->Error("suivante");
  EXPECT_TRUE(box.Showing());
  EXPECT_EQ(box.Texts(), QStringList{"suivante"});
  box.Dismiss();
  EXPECT_FALSE(box.Showing());

  Trace_Form = nullptr;
  SetMessageBox(nullptr);
  EXPECT_EQ(InstalledQtMessageBox(), nullptr);
}

}  // namespace

TAVELO_QT_TEST_MAIN()

// The trace window as the messenger's view: lines, labels, "clear", the trace file.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <fstream>
#include <sstream>

#include "qt_test_main.h"
#include "qtrace_form.h"
#include "report_capture.h"

namespace {

class TraceFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBox(&box);
    form = std::make_unique<TTrace_Form>();
    Trace_Form = form.get();
  }
  void TearDown() override {
    Trace_Form = nullptr;
    form.reset();
    SetMessageBox(nullptr);
  }
  TRecordingMessageBox box;
  std::unique_ptr<TTrace_Form> form;
};

TEST_F(TraceFormTest, DesignedWindow) {
  EXPECT_EQ(form->windowTitle(), "Trace");
  EXPECT_TRUE(form->isVisible());  // it shows itself when created
  EXPECT_EQ(form->Trace_Memo->geometry(), QRect(6, 24, 345, 142));
  EXPECT_FALSE(form->Trace_Memo->isReadOnly());
  EXPECT_EQ(form->Button1->text(), "clear");
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(form->LabelCaption(i), "Label" + std::to_string(i));
  }
  EXPECT_EQ(form->Labels[2]->pos(), QPoint(113, 6));
  EXPECT_TRUE(form->Lines().empty());
  // Closing only hides it; the messenger keeps writing into it.
  form->close();
  EXPECT_FALSE(form->isVisible());
  M->Mess("still traced");
  EXPECT_EQ(form->Lines(), std::vector<std::string>{"still traced"});
}

TEST_F(TraceFormTest, MessengerLinesAndFile) {
  M->Mess("", "b");
  M->Mess("");
  M->Mess("a", "", "", "d");
  M->Mess("accentué ", 12);
  EXPECT_EQ(form->Lines(), (std::vector<std::string>{" b", "", "a d", "accentué  12"}));
  M->Error("e");
  ASSERT_EQ(box.texts, std::vector<std::string>{"e"});
  const std::vector<std::string> expected{
      " b", "", "a d", "accentué  12", "", "----------ERROR----------", "e"};
  EXPECT_EQ(form->Lines(), expected);
  std::string file;
  for (const auto& l : expected) file += l + "\n";
  EXPECT_EQ(ReadTraceFile(), file);
}

TEST_F(TraceFormTest, ClearButtonThenWarning) {
  M->Mess("old line");
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_TRUE(form->Lines().empty());
  M->Warning("w");
  EXPECT_EQ(form->Lines(), (std::vector<std::string>{"---Warning---", "w"}));
  EXPECT_EQ(ReadTraceFile(), "---Warning---\nw\n");
  // A first empty line after a clear is a line of its own.
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  M->Mess("");
  EXPECT_EQ(form->Lines(), std::vector<std::string>{""});
}

TEST_F(TraceFormTest, FollowUpChannels) {
  M->Suivi(1, "taille buffer :", 3);
  M->Suivi(10, "dix");
  M->Suivi(11, "onze");
  M->Suivi(0, "zero");
  EXPECT_EQ(form->LabelCaption(1), "taille buffer : 3");
  EXPECT_EQ(form->LabelCaption(10), "dix");
  for (int i = 2; i <= 9; ++i) EXPECT_EQ(form->LabelCaption(i), "Label" + std::to_string(i));
  // The whole text stays readable: the label grows with it.
  EXPECT_GE(form->Labels[0]->width(),
            form->Labels[0]->fontMetrics().horizontalAdvance("taille buffer : 3"));
  EXPECT_TRUE(form->Lines().empty());
}

// The memo's lines as shown.
std::vector<QString> Shown(const TTrace_Form& form) {
  std::vector<QString> out;
  const QStringList blocks = form.Trace_Memo->toPlainText().split(QChar('\n'));
  for (const QString& b : blocks) out.push_back(b);
  return out;
}

std::string WholeTrace(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Texts are bytes: the file holds what was traced, the window shows it readably.
TEST_F(TraceFormTest, TracedBytesReachTheFileAndShowReadably) {
  M->Mess("PARAC\xC9TAMOL");
  M->Mess("accentu\xC3\xA9");
  M->Mess("a\nb");
  M->Warning("\xC3(");
  EXPECT_EQ(ReadTraceFile(), std::string("PARAC\xC9TAMOL\n") + "accentu\xC3\xA9\n" + "a\nb\n" +
                                 "---Warning---\n" + "\xC3(\n");
  EXPECT_EQ(form->Lines(), (std::vector<std::string>{"PARAC\xC9TAMOL", "accentu\xC3\xA9", "a\nb",
                                                     "---Warning---", "\xC3("}));
  // The memo shows them from the next turn of the event loop on.
  EXPECT_TRUE(form->Trace_Memo->toPlainText().isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ(Shown(*form),
            (std::vector<QString>{QString::fromUtf8("PARAC\u00C9TAMOL"),
                                  QString::fromUtf8("accentu\u00E9"), QString::fromUtf8("a\u240Ab"),
                                  "---Warning---", QString::fromUtf8("\u00C3(")}));
  M->Suivi(3, "\xC9T\xC9");
  M->Suivi(4, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(form->Labels[2]->text(), QString::fromUtf8("\u00C9T\u00C9"));
  EXPECT_EQ(form->Labels[3]->text(), QString::fromUtf8("\u00E9t\u00E9"));
  EXPECT_EQ(form->LabelCaption(3), "\xC9T\xC9");
  EXPECT_EQ(form->LabelCaption(4), "\xC3\xA9t\xC3\xA9");
}

// Saves append only what is new, yet after each one the file is the whole trace: after the
// "clear" button and after an operator's edit in the memo too.
TEST_F(TraceFormTest, TraceFileHoldsTheWholeTraceAfterEverySave) {
  auto expectFileIsTrace = [&](const char* what) {
    EXPECT_EQ(ReadTraceFile(), WholeTrace(form->Lines())) << what;
  };
  M->Mess("PARAC\xC9TAMOL");
  M->Warning("w1");
  expectFileIsTrace("first save");
  ASSERT_EQ(form->Lines().size(), 3u);
  for (int i = 0; i < 20; ++i) M->Mess("ligne", i);
  M->Error("e");
  expectFileIsTrace("error");
  EXPECT_EQ(form->Lines().size(), 26u);

  QTest::mouseClick(form->Button1, Qt::LeftButton);
  M->Mess("x");
  M->Mess("y");
  M->Mess("z");
  M->Warning("after clear");
  expectFileIsTrace("after clear");
  EXPECT_EQ(ReadTraceFile(), "x\ny\nz\n---Warning---\nafter clear\n");

  // The operator types at the end of the first line: that line changes, the others keep
  // their bytes, and the next save writes the memo as it now reads.
  M->Mess("PARAC\xC9TAMOL");
  QCoreApplication::processEvents();
  form->Trace_Memo->moveCursor(QTextCursor::Start);
  form->Trace_Memo->moveCursor(QTextCursor::EndOfLine);
  QTest::keyClicks(form->Trace_Memo, "!");
  EXPECT_EQ(form->Lines(), (std::vector<std::string>{"x!", "y", "z", "---Warning---", "after clear",
                                                     "PARAC\xC9TAMOL"}));
  M->Warning("w2");
  expectFileIsTrace("after an edit");
  EXPECT_EQ(ReadTraceFile(),
            "x!\ny\nz\n---Warning---\nafter clear\nPARAC\xC9TAMOL\n---Warning---\nw2\n");

  // Emptied by hand: no line left; the next save holds only what came after.
  QCoreApplication::processEvents();
  form->Trace_Memo->selectAll();
  QTest::keyClick(form->Trace_Memo, Qt::Key_Delete);
  EXPECT_TRUE(form->Lines().empty());
  // Lines traced but not shown yet when the operator edits stay in the trace, after the edit.
  M->Mess("a");
  M->Mess("b");
  QCoreApplication::processEvents();
  M->Mess("c");
  form->Trace_Memo->moveCursor(QTextCursor::End);
  QTest::keyClicks(form->Trace_Memo, "2");
  EXPECT_EQ(form->Lines(), (std::vector<std::string>{"a", "b2", "c"}));
  M->Refresh();
  EXPECT_EQ(Shown(*form), (std::vector<QString>{"a", "b2", "c"}));
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  M->Warning("w3");
  EXPECT_EQ(ReadTraceFile(), "---Warning---\nw3\n");
}

}  // namespace

TAVELO_QT_TEST_MAIN()

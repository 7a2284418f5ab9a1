// The trace window as the messenger's view: lines, labels, "clear", the trace file.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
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

}  // namespace

TAVELO_QT_TEST_MAIN()

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ltrace_unit.h"
#include "report_capture.h"

namespace {

using MessengerTest = ReportCaptureTest;

TEST(MessengerJoin, SkipsEmptyValuesAfterTheFirst) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {TMessenger::Join("a", "", "b"), "a b"},
      {TMessenger::Join("", "b"), " b"},
      {TMessenger::Join("a", "", "", "d"), "a d"},
      {TMessenger::Join(""), ""},
      {TMessenger::Join("index ", 5), "index  5"},
      {TMessenger::Join(1, 2, 3, 4, 5, 6, 7, 8, 9), "1 2 3 4 5 6 7 8 9"},
      {TMessenger::Join(std::string("x"), -3), "x -3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MessengerNoWindow, DropsLinesAndStillShowsBoxes) {
  Trace_Form = nullptr;
  TRecordingMessageBox box;
  SetMessageBox(&box);
  M->Mess("lost");
  M->Suivi(1, "nothing");
  M->Error("e");
  SetMessageBox(nullptr);
  EXPECT_EQ(box.texts, std::vector<std::string>{"e"});
}

TEST_F(MessengerTest, MessAppendsOneLineWithoutSaving) {
  std::remove(CONST_TRACE_FILENAME);
  M->Mess("", "b");
  M->Mess("");
  EXPECT_EQ(trace.lines, (std::vector<std::string>{" b", ""}));
  EXPECT_FALSE(std::ifstream(CONST_TRACE_FILENAME).good());
}

TEST_F(MessengerTest, WarningErrorAndShowAddBannersAndSaveTheWholeTrace) {
  M->Mess("first");
  M->Warning("w");
  EXPECT_EQ(ReadTraceFile(), "first\n---Warning---\nw\n");
  M->Error("e", 2);
  M->Show("s");
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"first", "---Warning---", "w", "",
                                                   "----------ERROR----------", "e 2", "",
                                                   "-----Show-----", "s"}));
  EXPECT_EQ(box.texts, (std::vector<std::string>{"e 2", "s"}));
  EXPECT_EQ(ReadTraceFile(),
            "first\n---Warning---\nw\n\n----------ERROR----------\ne 2\n\n-----Show-----\ns\n");
}

TEST_F(MessengerTest, ErrorSavesBeforeTheBoxOpens) {
  struct CheckingBox : IMessageBox {
    std::string fileAtShow;
    void ShowModal(const std::string&) override { fileAtShow = ReadTraceFile(); }
  } checking;
  SetMessageBox(&checking);
  M->Error("e");
  EXPECT_EQ(checking.fileAtShow, "\n----------ERROR----------\ne\n");
}

TEST_F(MessengerTest, ClearThenWarningLeavesOnlyTheWarningInTheFile) {
  M->Mess("old");
  trace.Clear();
  M->Warning("w");
  EXPECT_EQ(ReadTraceFile(), "---Warning---\nw\n");
}

TEST_F(MessengerTest, SuiviSetsOnlyChannelsOneToTenAndAlwaysRepaints) {
  M->Suivi(10, "ten", 10);
  EXPECT_EQ(trace.LabelCaption(10), "ten 10");
  M->Suivi(0, "zero");
  M->Suivi(11, "eleven");
  for (int ch = 1; ch <= 9; ++ch) EXPECT_EQ(trace.LabelCaption(ch), "Label" + std::to_string(ch));
  EXPECT_EQ(trace.windowRepaints, 3);
  M->Suivi(1, "one");
  EXPECT_EQ(trace.LabelCaption(1), "one");
  EXPECT_EQ(trace.labelRepaints, 1);
  EXPECT_TRUE(trace.lines.empty());
}

TEST_F(MessengerTest, MissingMemoDropsLinesAndSkipsSave) {
  std::remove(CONST_TRACE_FILENAME);
  trace.hasMemo = false;
  M->Warning("w");
  EXPECT_TRUE(trace.lines.empty());
  EXPECT_FALSE(std::ifstream(CONST_TRACE_FILENAME).good());
}

}  // namespace

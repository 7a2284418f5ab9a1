#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ltrace_unit.h"

namespace {

std::string ReadTraceFile() {
  std::ifstream in(CONST_TRACE_FILENAME, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MessengerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace_Form = &view;
    SetMessageBox(&box);
  }
  void TearDown() override {
    Trace_Form = nullptr;
    SetMessageBox(nullptr);
  }
  TMemoryTraceView view;
  TRecordingMessageBox box;
};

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
  EXPECT_EQ(view.lines, (std::vector<std::string>{" b", ""}));
  EXPECT_FALSE(std::ifstream(CONST_TRACE_FILENAME).good());
}

TEST_F(MessengerTest, WarningErrorAndShowAddBannersAndSaveTheWholeTrace) {
  M->Mess("first");
  M->Warning("w");
  EXPECT_EQ(ReadTraceFile(), "first\n---Warning---\nw\n");
  M->Error("e", 2);
  M->Show("s");
  EXPECT_EQ(view.lines, (std::vector<std::string>{"first", "---Warning---", "w", "",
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
  view.Clear();
  M->Warning("w");
  EXPECT_EQ(ReadTraceFile(), "---Warning---\nw\n");
}

TEST_F(MessengerTest, SuiviSetsOnlyChannelsOneToTenAndAlwaysRepaints) {
  M->Suivi(10, "ten", 10);
  EXPECT_EQ(view.LabelCaption(10), "ten 10");
  M->Suivi(0, "zero");
  M->Suivi(11, "eleven");
  for (int ch = 1; ch <= 9; ++ch) EXPECT_EQ(view.LabelCaption(ch), "Label" + std::to_string(ch));
  EXPECT_EQ(view.windowRepaints, 3);
  M->Suivi(1, "one");
  EXPECT_EQ(view.LabelCaption(1), "one");
  EXPECT_EQ(view.labelRepaints, 1);
  EXPECT_TRUE(view.lines.empty());
}

TEST_F(MessengerTest, MissingMemoDropsLinesAndSkipsSave) {
  std::remove(CONST_TRACE_FILENAME);
  view.hasMemo = false;
  M->Warning("w");
  EXPECT_TRUE(view.lines.empty());
  EXPECT_FALSE(std::ifstream(CONST_TRACE_FILENAME).good());
}

}  // namespace

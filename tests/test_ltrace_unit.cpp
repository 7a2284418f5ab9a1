#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// The program entry holds what is reported before the trace window exists: on stderr at once,
// into the window when it opens, saved if a warning, error or notice was among it.
TEST(MessengerEarly, WhatComesBeforeTheWindowIsWrittenToStderrAndPutInItWhenItOpens) {
  struct TCase {
    const char* Name;
    std::function<void()> Raise;
    std::vector<std::string> Lines;
    std::string Stderr;
    bool Saved;
  };
  const std::vector<TCase> cases{
      {"Mess only",
       [] { M->Mess("tampon de reception", 425984); },
       {"tampon de reception 425984"},
       "Tavelo: tampon de reception 425984\n",
       false},
      {"a warning among them",
       [] {
         M->Mess("first");
         M->Warning("JournalDays", "refused");
       },
       {"first", "---Warning---", "JournalDays refused"},
       "Tavelo: first\nTavelo: JournalDays refused\n",
       true},
      {"an error box",
       [] { M->Error("e"); },
       {"", "----------ERROR----------", "e"},
       "Tavelo: e\n",
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::remove(CONST_TRACE_FILENAME);
    Trace_Form = nullptr;
    TRecordingMessageBox box;
    SetMessageBox(&box);
    HoldEarlyTrace();
    testing::internal::CaptureStderr();
    c.Raise();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.Stderr);
    EXPECT_FALSE(std::ifstream(CONST_TRACE_FILENAME).good());
    TMemoryTraceView view;
    view.AppendLine("built");
    OpenTraceWindow(&view);
    EXPECT_EQ(Trace_Form, &view);
    std::vector<std::string> want{"built"};
    want.insert(want.end(), c.Lines.begin(), c.Lines.end());
    EXPECT_EQ(view.lines, want);
    EXPECT_EQ(std::ifstream(CONST_TRACE_FILENAME).good(), c.Saved);
    if (c.Saved) {
      EXPECT_EQ(
          ReadTraceFile(), "built\n" + [&] {
            std::string t;
            for (const std::string& l : c.Lines) t += l + "\n";
            return t;
          }());
    }
    // Once open, nothing more goes to stderr; once gone, lines are dropped again.
    testing::internal::CaptureStderr();
    M->Warning("later");
    Trace_Form = nullptr;
    M->Mess("after the window");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    TMemoryTraceView next;
    OpenTraceWindow(&next);
    EXPECT_TRUE(next.lines.empty());
    Trace_Form = nullptr;
    SetMessageBox(nullptr);
  }
}

// Kept lines are bounded; the messages beyond still reach stderr.
TEST(MessengerEarly, KeepsAtMostTheBoundOfLines) {
  Trace_Form = nullptr;
  HoldEarlyTrace();
  testing::internal::CaptureStderr();
  for (size_t i = 0; i < CONST_TRACE_EARLY_MAX_LINES + 5; ++i) M->Mess("line", i);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Tavelo: line " + std::to_string(CONST_TRACE_EARLY_MAX_LINES + 4) + "\n"),
            std::string::npos);
  TMemoryTraceView view;
  OpenTraceWindow(&view);
  ASSERT_EQ(view.lines.size(), CONST_TRACE_EARLY_MAX_LINES);
  EXPECT_EQ(view.lines.back(), "line " + std::to_string(CONST_TRACE_EARLY_MAX_LINES - 1));
  Trace_Form = nullptr;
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

// The trace as the file must hold it: every line followed by a line break.
std::string WholeTrace(const TMemoryTraceView& view) {
  std::string out;
  for (const std::string& line : view.lines) out += line + "\n";
  return out;
}

// Saves append what was added since the previous save; whatever removed lines, replaced the
// file or changed the view in between, the file still holds exactly the whole trace.
TEST_F(MessengerTest, TraceFileHoldsTheWholeTraceAfterEverySave) {
  namespace fs = std::filesystem;
  std::remove(CONST_TRACE_FILENAME);
  TMemoryTraceView other;
  const fs::path home = fs::current_path();
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps{
      {"first warning", [] { M->Warning("w1"); }},
      {"lines then a warning",
       [] {
         for (int i = 0; i < 50; ++i) M->Mess("ligne", i);
         M->Warning("w2");
       }},
      {"error", [] { M->Error("e", 3); }},
      {"save with nothing new", [] { M->Save(); }},
      {"bytes of every value", [] { M->Warning(std::string("\xC9\x00\xff\r", 4)); }},
      {"clear button",
       [&] {
         trace.Clear();
         M->Warning("after clear");
       }},
      {"clear then as many lines as before",
       [&] {
         const size_t n = trace.lines.size();
         trace.lines.clear();
         while (trace.lines.size() + 2 < n) M->Mess("refill");
         M->Warning("same count");
       }},
      {"file removed",
       [] {
         std::remove(CONST_TRACE_FILENAME);
         M->Show("s");
       }},
      {"file changed behind the messenger",
       [] {
         std::ofstream(CONST_TRACE_FILENAME, std::ios::app) << "stranger\n";
         M->Warning("w3");
       }},
      {"another working directory",
       [&] {
         fs::create_directories("elsewhere");
         fs::current_path("elsewhere");
         M->Warning("w4");
       }},
      {"back home",
       [&] {
         fs::current_path(home);
         M->Warning("w5");
       }},
      {"another view",
       [&] {
         Trace_Form = &other;
         M->Warning("other view");
       }},
      {"the first view again",
       [&] {
         Trace_Form = &trace;
         M->Warning("w6");
       }},
  };
  for (const Step& step : steps) {
    step.act();
    const TMemoryTraceView& shown = Trace_Form == &other ? other : trace;
    EXPECT_EQ(ReadTraceFile(), WholeTrace(shown)) << step.what;
  }
  EXPECT_EQ(trace.lines.back(), "w6");
}

// A view released and another built at the same place is another trace.
TEST(MessengerViews, AViewBuiltWhereAnotherStoodStartsItsOwnFile) {
  for (int round = 0; round < 3; ++round) {
    auto view = std::make_unique<TMemoryTraceView>();
    Trace_Form = view.get();
    for (int i = 0; i <= round; ++i) M->Mess("round", round);
    M->Warning("w");
    EXPECT_EQ(ReadTraceFile(), WholeTrace(*view)) << round;
    Trace_Form = nullptr;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <chrono>

#include "lclock_unit.h"
#include "ltrace_unit.h"
#include "ltypes_unit.h"
#include "lutils_unit.h"

namespace {

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override { Trace_Form = &view; }
  void TearDown() override { Trace_Form = nullptr; }
  TMemoryTraceView view;
};

// Counts live instances so that ownership can be checked.
struct Counted : TObject {
  static inline int alive = 0;
  explicit Counted(int v = 0) : value(v) { ++alive; }
  ~Counted() override { --alive; }
  int value;
};

TEST_F(ListsTest, InsertBoundsAndMessages) {
  TMyList<Counted> list("L");
  list.Add(std::make_unique<Counted>(1));
  list.Insert(1, std::make_unique<Counted>(2));  // index = count appends
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetItem(1)->value, 2);
  list.Insert(3, std::make_unique<Counted>(3));
  list.Insert(-1, std::make_unique<Counted>(3));
  list.Insert(0, nullptr);
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(view.lines,
            (std::vector<std::string>{
                "", "----------ERROR----------", "llTypes_Unit:TMyList.Insert: index trop grand  3",
                "", "----------ERROR----------", "llTypes_Unit:TMyList.Insert: index negatif  -1",
                "", "----------ERROR----------", "llTypes_Unit:TMyList.Insert:Non Assigned Item"}));
}

TEST_F(ListsTest, GetItemOutOfRangeAndStoredNull) {
  TMyList<Counted> list("ident");
  EXPECT_EQ(list.GetItem(-1), nullptr);
  EXPECT_EQ(view.lines, (std::vector<std::string>{
                            "TMyList.GetItem[ -1 ] : index hors limites liste id :  ident", "lmkh",
                            "", "----------ERROR----------", "TMyList.GetItem : Result est nil"}));
  view.lines.clear();
  list.Add(nullptr);
  EXPECT_EQ(view.lines[0], "---Warning---");
  EXPECT_EQ(view.lines[1], "lTypes_Unit:TMyList.Add: Adding nil to list");
  EXPECT_EQ(list.GetCount(), 1);
  view.lines.clear();
  EXPECT_EQ(list.GetItem(0), nullptr);
  EXPECT_EQ(view.lines, (std::vector<std::string>{
                            "", "----------ERROR----------", "TMyList.GetItem : resultat nil", "",
                            "----------ERROR----------", "TMyList.GetItem : Result est nil"}));
}

TEST_F(ListsTest, DeleteHandsBackOwnershipAndClearFreesTheRest) {
  Counted::alive = 0;
  {
    TMyList<Counted> list;
    list.Add(std::make_unique<Counted>(1));
    list.Add(nullptr);
    list.Add(std::make_unique<Counted>(3));
    std::unique_ptr<Counted> kept = list.Delete(2);
    ASSERT_TRUE(kept);
    EXPECT_EQ(Counted::alive, 2);
    EXPECT_EQ(list.Delete(5), nullptr);
    EXPECT_EQ(view.lines.back(), "lTypes_Unit:TMyList.Delete : Bad index  5");
    list.ClearAndFreeEachObject();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(Counted::alive, 1);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST_F(ListsTest, PairsStaySortedByByteOrderWithUniqueKeys) {
  TListOfPairOfStrings pairs;
  EXPECT_EQ(pairs.GetIndex("x"), 0);
  EXPECT_EQ(pairs.GetValue("x"), "");
  EXPECT_EQ(view.lines.back(), "TListOfPairOfStrings.getValue: parametre n'existe pas : x");
  for (const char* k : {"b", "a", "c", "abc", "ab", "A", "\xC3\xA9"}) pairs.AddKeyValue(k, k);
  pairs.AddKeyValue("b", "other");
  std::vector<std::string> keys;
  for (int i = 0; i < pairs.GetCount(); ++i) keys.push_back(pairs.GetItem(i)->Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "ab", "abc", "b", "c", "\xC3\xA9"}));
  EXPECT_EQ(pairs.GetValue("b"), "other");
  EXPECT_EQ(pairs.GetIndex("bb"), 5);
  EXPECT_EQ(pairs.GetIndex("zzz"), 6);
  EXPECT_EQ(pairs.GetIndex(""), 0);
}

TEST_F(ListsTest, PairsReportEmptyKeyAndValue) {
  TListOfPairOfStrings pairs;
  pairs.AddKeyValue("", "v");
  EXPECT_EQ(pairs.GetCount(), 0);
  EXPECT_EQ(view.lines.back(), "LTypes_Unit:TListOfPairOfStrings.add: cle vide");
  pairs.AddKeyValue("k", "");
  EXPECT_EQ(pairs.GetCount(), 1);
  EXPECT_EQ(view.lines.back(), "LTypes_Unit:TListOfPairOfStrings.add: data vide");
}

TEST(ListsSearch, GetIndexAgreesWithLowerBoundOnManyKeys) {
  TListOfPairOfStrings pairs;
  std::vector<std::string> keys;
  for (int i = 0; i < 300; i += 3) keys.push_back(std::to_string(i * 7919 % 1000));
  for (const auto& k : keys) pairs.AddKeyValue(k, "v");
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  ASSERT_EQ(pairs.GetCount(), static_cast<int>(keys.size()));
  for (int i = 0; i < 1000; ++i) {
    const std::string k = std::to_string(i);
    const auto want = std::lower_bound(keys.begin(), keys.end(), k) - keys.begin();
    EXPECT_EQ(pairs.GetIndex(k), want) << k;
  }
}

TEST(IntegerHelpers, ComprisEntreMinMax) {
  EXPECT_TRUE(ComprisEntre(5, 10, 1));
  EXPECT_TRUE(ComprisEntre(10, 1, 10));
  EXPECT_FALSE(ComprisEntre(0, 1, 10));
  EXPECT_EQ(Max(3, 3), 3);
  EXPECT_EQ(Min(int64_t{-5}, int64_t{2}), -5);
  EXPECT_EQ(Max(int64_t{1} << 40, int64_t{1}), int64_t{1} << 40);
  EXPECT_EQ(Max(5000000000LL, 3LL), 5000000000LL);  // long long literals need no cast
  EXPECT_EQ(Min(-5000000000LL, 3LL), -5000000000LL);
}

}  // namespace

// The system's clocks read directly: the units agree and the wall time is the system clock's.
TEST(SystemClocks, UnitsAgreeAndTheWallTimeIsUtcSince1970) {
  const int64_t wallMs = WallTimeMs(), wallUs = WallTimeUs();
  const int64_t chronoMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  EXPECT_LE(wallMs, chronoMs);
  EXPECT_GT(wallMs, chronoMs - 1000);
  EXPECT_GE(wallUs / 1000, wallMs);
  EXPECT_LT(wallUs / 1000, wallMs + 1000);
  const int64_t monoMs = MonotonicMs(), monoUs = MonotonicUs();
  EXPECT_GE(monoUs / 1000, monoMs);
  EXPECT_LT(monoUs / 1000, monoMs + 1000);
  const int64_t steadyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  EXPECT_GE(steadyMs, monoMs);
  EXPECT_LT(steadyMs, monoMs + 1000);
  EXPECT_GE(MonotonicMs(), monoMs);
}

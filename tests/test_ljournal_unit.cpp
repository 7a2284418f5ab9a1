// Desk journal: the line format both ways, one file a day, sync only after a write, journals
// past their keeping removed, and a journal that cannot be written said once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ljournal_unit.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// 2026-12-16 is day 46372 since 1899-12-30.
constexpr double kDay = 46372;
// One millisecond as a fraction of a day, since a day holds 86,400,000 ms.
constexpr double kMs = 1.0 / 86400000.0;

// Reads a file's lines without their line ends. A missing file gives an empty list, which the
// tests read as nothing written yet.
std::vector<std::string> Lines(const fs::path& P) {
  std::vector<std::string> out;
  std::ifstream in(P);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class JournalDir : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory. temp is declared first, so it is built before dir
  // is taken from it.
  TTempDir temp{"journal_test"};
  const fs::path dir = temp.Path();
};

// Every payload, including tabs, line ends, backslashes, control bytes, a NUL and non-ASCII text,
// must come back byte for byte. The formatted line must hold no CR or LF, so one entry stays one
// line.
TEST(JournalLine, RoundTripsAnyPayload) {
  const std::string payloads[] = {"",
                                  "3295450;PARACETAMOL ARROW 1G CPR B/8;LOT1;2027/11/00;FA37160",
                                  "tab\there",
                                  "lines\nand\rreturns",
                                  "back\\slash \\t not a tab",
                                  "gs\x1d"
                                  "del\x7f"
                                  "nul",
                                  std::string("zero\0byte", 9),
                                  "accents é ü ✔",
                                  "\\x4",
                                  "ends with \\"};
  for (const std::string& p : payloads) {
    const TJournalEntry e{kDay + 0.5, "gestion", "ADDLOTETPEREMPTION", "refusé", true, p};
    const std::string line = FormatJournalLine(e);
    EXPECT_EQ(line.find('\n'), std::string::npos) << p;
    EXPECT_EQ(line.find('\r'), std::string::npos) << p;
    TJournalEntry back;
    ASSERT_TRUE(ParseJournalLine(line, back)) << line;
    EXPECT_EQ(back.Payload, p);
    EXPECT_EQ(back.Server, "gestion");
    EXPECT_EQ(back.Word, "ADDLOTETPEREMPTION");
    EXPECT_EQ(back.State, "refusé");
    EXPECT_TRUE(back.Resent);
    // Times are kept to the millisecond, so half a millisecond is the allowed gap.
    EXPECT_NEAR(back.At, e.At, kMs / 2);
  }
}

TEST(JournalLine, LayoutIsReadable) {
  // ((8*60 + 5)*60 + 9)*1000 + 42 = 29,109,042 ms after midnight, written 08:05:09.042. The fields
  // follow, separated by tabs, and a Resent of false is written envoi.
  const TJournalEntry e{kDay + (((8 * 60 + 5) * 60 + 9) * 1000 + 42) * kMs,
                        "articles",
                        "ARTICLESCAN",
                        "répond",
                        false,
                        "3295450"};
  EXPECT_EQ(FormatJournalLine(e),
            "2026-12-16 08:05:09.042\tarticles\tARTICLESCAN\trépond\tenvoi\t3295450");
}

TEST(JournalLine, MalformedLinesAreRefused) {
  const std::string good = "2026-12-16 08:05:09.042\tarticles\tARTICLESCAN\trépond\tenvoi\tX";
  TJournalEntry e;
  ASSERT_TRUE(ParseJournalLine(good, e));
  // These are refused: a wrong field count, a time without milliseconds, a day or hour that does
  // not exist, a fifth field such as sent that is not a Resent word, and a payload ending in a
  // lone backslash or holding an unknown or short escape.
  const std::string bad[] = {
      "",
      "2026-12-16 08:05:09.042\tarticles\tARTICLESCAN\trépond\tenvoi",  // five fields
      "2026-12-16 08:05:09.042\tarticles\tARTICLESCAN\trépond\tenvoi\tX\tY",
      "2026-12-16 08:05:09\tarticles\tARTICLESCAN\trépond\tenvoi\tX",  // no milliseconds
      "2026-02-30 08:05:09.042\tarticles\tARTICLESCAN\trépond\tenvoi\tX",
      "2026-12-16 24:00:00.000\tarticles\tARTICLESCAN\trépond\tenvoi\tX",
      "2026-12-16 08:05:09.042\tarticles\tARTICLESCAN\trépond\tsent\tX",
      "2026-12-16 08:05:09.042\tarticles\tARTICLESCAN\trépond\tenvoi\tX\\",
      "2026-12-16 08:05:09.042\tarticles\tARTICLESCAN\trépond\tenvoi\tX\\q",
      "2026-12-16 08:05:09.042\tarticles\tARTICLESCAN\trépond\tenvoi\t\\x4",
      "2026-12-16 08:05:09.042\tarticles\tARTICLESCAN\trépond\tenvoi\t\\xG0",
  };
  for (const std::string& b : bad) EXPECT_FALSE(ParseJournalLine(b, e)) << b;
}

TEST(JournalTime, TextsAndTheirBoundaries) {
  struct Case {
    double at;
    const char* text;
  };
  // A quarter millisecond before midnight rounds to the next day's 00:00:00.000. Day 2 shows that
  // whole days count from the epoch given above kDay. Each text parsed back must format to itself.
  const Case cases[] = {
      {kDay, "2026-12-16 00:00:00.000"},
      {kDay + 1 - kMs, "2026-12-16 23:59:59.999"},
      {kDay + 1 - kMs / 4, "2026-12-17 00:00:00.000"},  // rounds to the next day, not 24:00
      {kDay + 0.5, "2026-12-16 12:00:00.000"},
      {2, "1900-01-01 00:00:00.000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JournalTimeText(c.at), c.text);
    TDateTime back = -1;
    ASSERT_TRUE(ParseJournalTime(c.text, back)) << c.text;
    EXPECT_EQ(JournalTimeText(back), c.text);
  }
  // The parser also takes a date alone, which gives midnight, and a date with hours and minutes.
  // It refuses a one-digit part, month 13, minute 60, two-digit milliseconds and another date
  // order.
  TDateTime t = 0;
  ASSERT_TRUE(ParseJournalTime("2026-12-16", t));
  EXPECT_EQ(t, kDay);
  ASSERT_TRUE(ParseJournalTime("2026-12-16 08:30", t));
  EXPECT_EQ(JournalTimeText(t), "2026-12-16 08:30:00.000");
  for (const char* bad : {"2026-12-1", "2026-13-01", "2026-12-16 8:30", "2026-12-16 08:60",
                          "2026-12-16 08:30:00.00", "16/12/2026"})
    EXPECT_FALSE(ParseJournalTime(bad, t)) << bad;
}

TEST(JournalFile, NamesOfDays) {
  // Any time within a day names that day's file. JournalFileDay reads the day back and refuses
  // extra characters before or after, another extension and an impossible day.
  EXPECT_EQ(JournalFileName(kDay + 0.99), "journal-2026-12-16.txt");
  TDateTime d = 0;
  ASSERT_TRUE(JournalFileDay("journal-2026-12-16.txt", d));
  EXPECT_EQ(d, kDay);
  for (const char* bad : {"journal-2026-12-16.txt~", "journal-2026-12-32.txt",
                          "xjournal-2026-12-16.txt", "journal-2026-12-16.log", "trace.txt"})
    EXPECT_FALSE(JournalFileDay(bad, d)) << bad;
}

// Record only queues lines, and the file stays empty until Sync. A Sync with nothing queued writes
// nothing and is not counted, so two Syncs after two Records count one.
TEST_F(JournalDir, OneFileADaySyncedOnlyAfterAWrite) {
  TDeskJournal j(dir.string());
  EXPECT_TRUE(j.Sync());
  EXPECT_EQ(j.Syncs(), 0) << "nothing written yet";
  ASSERT_TRUE(j.Record({kDay + 0.25, "articles", "ARTICLESCAN", "répond", false, "A"}));
  ASSERT_TRUE(j.Record({kDay + 0.26, "articles", "ADDCIP13", "répond", false, "A;1"}));
  EXPECT_TRUE(j.Dirty());
  EXPECT_TRUE(Lines(dir / "journal-2026-12-16.txt").empty()) << "written at the sync";
  EXPECT_TRUE(j.Sync());
  EXPECT_TRUE(j.Sync());
  EXPECT_EQ(j.Syncs(), 1);
  EXPECT_FALSE(j.Dirty());
  EXPECT_EQ(Lines(dir / "journal-2026-12-16.txt").size(), 2u);
  // A day's lines not synced yet go to their day's file when the next day begins.
  ASSERT_TRUE(j.Record({kDay + 0.99, "articles", "ADDCIP13", "répond", false, "late"}));
  ASSERT_TRUE(j.Record({kDay + 1.01, "gestion", "ADDLOTETPEREMPTION", "muet", false, "B"}));
  EXPECT_EQ(Lines(dir / "journal-2026-12-16.txt").size(), 3u);
  EXPECT_TRUE(j.Sync());
  const std::vector<std::string> next = Lines(dir / "journal-2026-12-17.txt");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], "2026-12-17 00:14:24.000\tgestion\tADDLOTETPEREMPTION\tmuet\tenvoi\tB");
  // Another journal of the same day appends.
  TDeskJournal again(dir.string());
  ASSERT_TRUE(again.Record({kDay + 1.5, "compta", "ADDCIP13", "répond", false, "C"}));
  ASSERT_TRUE(again.Sync());
  EXPECT_EQ(Lines(dir / "journal-2026-12-17.txt").size(), 2u);
}

// Written, the lines are in the file (a program killed then keeps them); the journal stays
// dirty until they are on disk.
TEST_F(JournalDir, WrittenLinesAreInTheFileBeforeTheyAreOnDisk) {
  // Write puts the queued lines into the file, and Flush then brings them to disk. Dirty stays
  // true between the two, and Flush writes no line a second time.
  TDeskJournal j(dir.string());
  ASSERT_TRUE(j.Record({kDay + 0.25, "articles", "ARTICLESCAN", "répond", false, "A"}));
  ASSERT_TRUE(j.Write());
  EXPECT_EQ(Lines(dir / "journal-2026-12-16.txt").size(), 1u);
  EXPECT_TRUE(j.Dirty()) << "written, not yet on disk";
  ASSERT_TRUE(j.Flush());
  EXPECT_FALSE(j.Dirty());
  EXPECT_EQ(Lines(dir / "journal-2026-12-16.txt").size(), 1u) << "not written twice";
}

TEST_F(JournalDir, JournalsPastTheirKeepingAreRemoved) {
  // Days before today, and whether a journal of that day stays with 90 days kept.
  struct Case {
    int ago;
    bool stays;
  };
  const Case cases[] = {{0, true}, {1, true}, {89, true}, {90, true}, {91, false}, {400, false}};
  // A one-line journal is made for each age. With 90 days kept, ages up to 90 stay and 91 or more
  // are removed, while files whose names are no journal day are left alone.
  for (const Case& c : cases) std::ofstream(dir / JournalFileName(kDay - c.ago)) << "x\n";
  std::ofstream(dir / "journal-notes.txt") << "kept\n";
  std::ofstream(dir / "trace.txt") << "kept\n";
  TDeskJournal j(dir.string(), 90);
  // The removal happens during this Record, with no Sync.
  ASSERT_TRUE(j.Record({kDay + 0.1, "articles", "ARTICLESCAN", "répond", false, "A"}));
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(dir / JournalFileName(kDay - c.ago)), c.stays) << c.ago << " days ago";
  EXPECT_TRUE(fs::exists(dir / "journal-notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "trace.txt"));
}

TEST_F(JournalDir, AJournalThatCannotBeWrittenIsSaidOnceAndAgainAfterItWorked) {
  // A full disk: the day's file is the full device.
  fs::create_symlink("/dev/full", dir / "journal-2026-12-16.txt");
  TDeskJournal j(dir.string());
  std::vector<std::string> said;
  j.OnFault = [&](const std::string& r) { said.push_back(r); };
  EXPECT_TRUE(j.Record({kDay + 0.1, "articles", "ARTICLESCAN", "répond", false, "A"}));
  EXPECT_FALSE(j.Sync());
  EXPECT_TRUE(j.Record({kDay + 0.2, "articles", "ARTICLESCAN", "répond", false, "B"}));
  EXPECT_FALSE(j.Sync());
  // Two failed Syncs call OnFault once, with a text naming the file. The fault stays readable
  // through Fault(), and the lines stay queued.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("journal-2026-12-16.txt"), std::string::npos) << said[0];
  EXPECT_FALSE(j.Fault().empty());
  EXPECT_TRUE(j.Dirty()) << "the lines wait for the next sync";
  // The next day can be written: said so once; a new fault is said again.
  EXPECT_TRUE(j.Record({kDay + 1.1, "articles", "ARTICLESCAN", "répond", false, "C"}));
  EXPECT_EQ(j.Dropped(), 2) << "the full day's lines";
  EXPECT_TRUE(j.Sync());
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], "");
  EXPECT_TRUE(j.Fault().empty());
  EXPECT_EQ(Lines(dir / "journal-2026-12-17.txt").size(), 1u);
  // After a success, a new failure is reported again, making the third call.
  fs::create_symlink("/dev/full", dir / "journal-2026-12-18.txt");
  EXPECT_TRUE(j.Record({kDay + 2.1, "articles", "ARTICLESCAN", "répond", false, "D"}));
  EXPECT_FALSE(j.Sync());
  EXPECT_EQ(said.size(), 3u);
}

TEST_F(JournalDir, LinesWaitingForAJournalThatCannotBeWrittenAreBounded) {
  TDeskJournal j((dir / "absent").string());
  const std::string payload(1000, 'x');
  const TJournalEntry e{kDay + 0.1, "gestion", "ADDLOTETPEREMPTION", "muet", false, payload};
  // Each line costs its formatted size plus one byte for its line end.
  const size_t line = FormatJournalLine(e).size() + 1;
  size_t kept = 0;
  while (j.Record(e)) ++kept;
  // Lines are taken while less than the bound waits: the last one may cross it.
  EXPECT_EQ(kept, (CONST_JOURNAL_ATTENTE_MAX + line - 1) / line);
  EXPECT_EQ(j.Dropped(), 1);
  // The directory appears: everything kept is written, in order.
  fs::create_directories(dir / "absent");
  ASSERT_TRUE(j.Sync());
  EXPECT_EQ(Lines(dir / "absent" / "journal-2026-12-16.txt").size(), kept);
}

// Three Syncs into a missing directory fail without crashing, and OnFault is called only for the
// first.
TEST_F(JournalDir, AMissingDirectoryIsAFaultNotACrash) {
  TDeskJournal j((dir / "absent").string());
  int said = 0;
  j.OnFault = [&](const std::string&) { ++said; };
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(j.Record({kDay + 0.1 + i * 0.01, "articles", "ARTICLESCAN", "répond", false, "A"}));
    EXPECT_FALSE(j.Sync());
  }
  EXPECT_EQ(said, 1);
}

}  // namespace

namespace {

TEST_F(JournalDir, SelectionByTimeServerWordAndResending) {
  const double ms = 1.0 / 86400000.0;
  const double t0 = kDay + 0.5;
  {
    // The journal's block ends before the reads, and the reads then expect its lines in the files.
    // Keeping 1000 days stops the second day's records from removing anything.
    TDeskJournal j(dir.string(), 1000);
    j.Record({t0 - 1 * ms, "gestion", "ADDLOTETPEREMPTION", "muet", false, "before"});
    j.Record({t0, "gestion", "ADDLOTETPEREMPTION", "muet", false, "first"});
    j.Record({t0 + 1 * ms, "articles", "ADDCIP13", "muet", false, "other server"});
    j.Record({t0 + 2 * ms, "gestion", "ADDLOTETPEREMPTION", "répond", true, "resent"});
    j.Record({t0 + 3 * ms, "gestion", "ARTICLESCAN", "répond", false, "other word"});
    j.Record({kDay + 1.25, "gestion", "ADDLOTETPEREMPTION", "répond", false, "next day"});
    j.Record({kDay + 1.25 + 1 * ms, "gestion", "ADDLOTETPEREMPTION", "répond", false, "after"});
  }
  // A line that is no journal line is added to the next day's file; the selection skips it and
  // counts it.
  std::ofstream(dir / "journal-2026-12-17.txt", std::ios::app) << "not a journal line\n";
  const double to = kDay + 1.25;
  auto payloads = [&](const std::string& Server, const std::set<std::string>& Words,
                      bool WithResent) {
    std::vector<std::string> p;
    for (const TJournalEntry& e :
         SelectJournalEntries(dir.string(), t0, to, Server, Words, WithResent))
      p.push_back(e.Payload);
    return p;
  };
  // The range includes both ends to the millisecond: "before" and "after" lie 1 ms outside it.
  // Resent entries come only with WithResent, and an empty server with an empty word set takes
  // every server and word.
  EXPECT_EQ(payloads("gestion", {"ADDLOTETPEREMPTION"}, false),
            (std::vector<std::string>{"first", "next day"}));
  EXPECT_EQ(payloads("gestion", {"ADDLOTETPEREMPTION"}, true),
            (std::vector<std::string>{"first", "resent", "next day"}));
  EXPECT_EQ(payloads("", {}, false),
            (std::vector<std::string>{"first", "other server", "other word", "next day"}));
  size_t skipped = 0;
  // A range with its ends swapped selects nothing. After the full read, skipped holds the one bad
  // line.
  EXPECT_TRUE(SelectJournalEntries(dir.string(), to, t0, "", {}, true, &skipped).empty());
  SelectJournalEntries(dir.string(), t0, to, "", {}, true, &skipped);
  EXPECT_EQ(skipped, 1u);
}

// Over the whole calendar, the journals the directory holds are read in day order, whatever
// else it holds (the speed of it is in bench/bench_journal.cpp).
TEST_F(JournalDir, AnyRangeReadsTheJournalsTheDirectoryHolds) {
  // The first and last noons of years 1 through 9999, and a range covering all of them, test the
  // calendar's ends.
  TDateTime first = 0, last = 0, from = 0, to = 0;
  ASSERT_TRUE(ParseJournalTime("0001-01-01 12:00", first));
  ASSERT_TRUE(ParseJournalTime("9999-12-31 12:00", last));
  ASSERT_TRUE(ParseJournalTime("0001-01-01", from));
  ASSERT_TRUE(ParseJournalTime("9999-12-31 23:59:59.999", to));
  // Written in another order than the days'.
  for (const auto& [at, payload] :
       {std::pair{kDay + 0.5, "middle"}, std::pair{last, "last"}, std::pair{first, "first"}}) {
    // Keeping 100,000,000 days stops the middle or last day's record from removing the first day's
    // file, which lies thousands of years earlier.
    TDeskJournal j(dir.string(), 100000000);
    j.Record({at, "gestion", "ADDCIP13", "muet", false, payload});
  }
  // A name with month 13, a file outside the journal pattern and a directory named like a journal
  // must all be passed over.
  std::ofstream(dir / "journal-2026-13-45.txt") << "not a day\n";
  std::ofstream(dir / "notes.txt") << "not a journal\n";
  std::filesystem::create_directory(dir / "journal-2026-12-15.txt");
  std::vector<std::string> got;
  for (const TJournalEntry& e : SelectJournalEntries(dir.string(), from, to, "", {}, true))
    got.push_back(e.Payload);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "middle", "last"}));
  // The ends of the range still count to the millisecond.
  got.clear();
  // A start 1 ms after the first entry excludes it, so the start counts to the millisecond, while
  // an end of exactly last still includes that entry.
  for (const TJournalEntry& e :
       SelectJournalEntries(dir.string(), first + 1.0 / 86400000.0, last, "", {}, true))
    got.push_back(e.Payload);
  EXPECT_EQ(got, (std::vector<std::string>{"middle", "last"}));
  // A directory that does not exist gives an empty selection.
  EXPECT_TRUE(SelectJournalEntries((dir / "none").string(), from, to, "", {}, true).empty());
}

}  // namespace

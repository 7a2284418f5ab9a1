/*
 * Tests ReadCommandLine through ReadTool, a small tool that binds a switch, a flag, two text
 * options, a checked option and, if asked, a positional handler to a fresh Read record. Each test
 * passes an argv-style vector and checks the outcome's kind, name and value together with the
 * settings the handlers wrote.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lcommand_line_unit.h"

namespace {

using TKind = TCommandLineOutcome::TKind;

// What a small tool made of the arguments: its settings and the reader's outcome.
struct Read {
  bool Flag = false, Helped = false;
  std::string Name, File;
  std::vector<std::string> Positionals;
  TCommandLineOutcome Outcome;
};

Read ReadTool(const std::vector<std::string>& Args, bool TakePositionals) {
  Read r;
  // The --help handler sets Helped and returns false, which the reader reports as Stopped. The
  // true on --file makes an empty value MissingValue. --even refuses a value of odd length such as
  // "abc".
  const std::vector<TCommandOption> options = {
      CommandSwitch("--help", [&] { return !(r.Helped = true); }),
      CommandFlag("--flag", r.Flag),
      CommandText("--name", r.Name),
      CommandText("--file", r.File, true),
      CommandOption("--even", [](const std::string& V) { return V.size() % 2 == 0; }),
  };
  // Records any non-empty argument that does not start with '-'; returning false makes the reader
  // report Unknown with that argument.
  auto positional = [&](const std::string& A) {
    if (A.empty() || A[0] == '-') return false;
    r.Positionals.push_back(A);
    return true;
  };
  // Start index 1 skips Args[0], the program name.
  r.Outcome = TakePositionals ? ReadCommandLine(Args, 1, options, positional)
                              : ReadCommandLine(Args, 1, options);
  return r;
}

TEST(ReadCommandLine, SwitchesOptionsAndEachFault) {
  struct Case {
    std::vector<std::string> Args;  // Args[0] is the program, skipped
    TKind Kind;
    std::string Name, Value;
  };
  const Case cases[] = {
      {{"p"}, TKind::Done, "", ""},
      {{"p", "--flag", "--name", "--flag"}, TKind::Done, "", ""},  // a value may look like a name
      {{"p", "--name", ""}, TKind::Done, "", ""},                  // an empty value is a value
      {{"p", "--help", "--bogus"}, TKind::Stopped, "--help", ""},  // nothing read after a stop
      {{"p", "--name"}, TKind::MissingValue, "--name", ""},
      {{"p", "--file", ""}, TKind::MissingValue, "--file", ""},  // ... unless it must not be empty
      {{"p", "--bogus", "x"}, TKind::Unknown, "--bogus", "x"},
      {{"p", "--bogus"}, TKind::Unknown, "--bogus", ""},
      {{"p", "--even", "abc"}, TKind::BadValue, "--even", "abc"},
      {{"p", "--even", "ab", "--even", "a"}, TKind::BadValue, "--even", "a"},
  };
  for (const Case& c : cases) {
    const Read r = ReadTool(c.Args, false);
    // Streaming the argument count and name labels which case failed.
    EXPECT_EQ(r.Outcome.Kind, c.Kind) << c.Args.size() << " " << c.Name;
    EXPECT_EQ(r.Outcome.Name, c.Name);
    EXPECT_EQ(r.Outcome.Value, c.Value);
  }
  // The "--flag" after "--name" is taken as its value, so Name becomes "--flag" while the first
  // one sets Flag.
  const Read done = ReadTool({"p", "--flag", "--name", "--flag", "--file", "f"}, false);
  EXPECT_TRUE(done.Flag);
  EXPECT_EQ(done.Name, "--flag");
  EXPECT_EQ(done.File, "f");
  EXPECT_TRUE(ReadTool({"p", "--help"}, false).Helped);
  EXPECT_TRUE(ReadTool({"p", "--bogus"}, false).Outcome.Value.empty());
  // Value is empty for both a lone "--bogus" and one followed by "", so only HasValue tells them
  // apart.
  EXPECT_FALSE(ReadTool({"p", "--bogus"}, false).Outcome.HasValue);
  EXPECT_TRUE(ReadTool({"p", "--bogus", ""}, false).Outcome.HasValue);
}

TEST(ReadCommandLine, PositionalArgumentsWhereTheToolTakesThem) {
  const Read r = ReadTool({"p", "a", "--flag", "b"}, true);
  EXPECT_EQ(r.Outcome.Kind, TKind::Done);
  EXPECT_EQ(r.Positionals, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(r.Flag);
  // Reading stops at "-x", so "b" is never handed over and Positionals keeps only "a".
  const Read refused = ReadTool({"p", "a", "-x", "b"}, true);
  EXPECT_EQ(refused.Outcome.Kind, TKind::Unknown);
  EXPECT_EQ(refused.Outcome.Name, "-x");
  EXPECT_EQ(refused.Positionals, (std::vector<std::string>{"a"}));
  // Without a positional handler, "a" itself is Unknown.
  EXPECT_EQ(ReadTool({"p", "a"}, false).Outcome.Kind, TKind::Unknown);  // none taken
}

}  // namespace

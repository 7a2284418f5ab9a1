// The command lines of the station's tools: arguments read one by one against a table of
// options. A switch stands alone ("--dry-run", "--help"); an option takes the next argument
// as its value ("--port 4000"), whatever it looks like; anything else is a positional
// argument when the program takes one there. The reader stops at the first fault and says
// which; each program words it in its own texts.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct TCommandOption {
  std::string Name;
  bool TakesValue = true;
  // An empty value is a missing one (MissingValue), not one given to Take.
  bool NonEmptyValue = false;
  // A switch: called with "", false stops the reading (the program has answered: --help).
  // An option: false when the value is not one it takes (BadValue).
  std::function<bool(const std::string& Value)> Take;
};

// A switch that runs Do; Do returns false to stop the reading (it has answered, e.g. --help).
TCommandOption CommandSwitch(std::string Name, std::function<bool()> Do);
// A switch that sets Flag.
TCommandOption CommandFlag(std::string Name, bool& Flag);
// An option whose value Take checks and keeps.
TCommandOption CommandOption(std::string Name, std::function<bool(const std::string&)> Take,
                             bool NonEmptyValue = false);
// An option whose value is kept as it stands in Into.
TCommandOption CommandText(std::string Name, std::string& Into, bool NonEmptyValue = false);

struct TCommandLineOutcome {
  enum TKind {
    Done,          // every argument read
    Stopped,       // a switch stopped the reading
    MissingValue,  // Name is an option and nothing (or an empty value) follows it
    Unknown,       // Name is no option and no positional argument taken there
    BadValue       // Name's Take refused Value
  };
  TKind Kind = Done;
  std::string Name;
  std::string Value;      // Unknown: the argument after Name, if HasValue
  bool HasValue = false;  // Unknown: whether an argument follows Name
};

// Reads Args from First on. Positional, when set, is offered each argument that names no
// option and takes it (true) or not (false: Unknown).
TCommandLineOutcome ReadCommandLine(
    const std::vector<std::string>& Args, size_t First, const std::vector<TCommandOption>& Options,
    const std::function<bool(const std::string& Argument)>& Positional = nullptr);

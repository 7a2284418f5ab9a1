// The command lines of the station's tools, read against a table of options.
#include "lcommand_line_unit.h"

#include <utility>

TCommandOption CommandSwitch(std::string Name, std::function<bool()> Do) {
  // The switch ignores the empty value it is called with; Do alone decides whether reading goes
  // on.
  return {std::move(Name), false, false, [Do = std::move(Do)](const std::string&) { return Do(); }};
}

TCommandOption CommandFlag(std::string Name, bool& Flag) {
  // The assignment yields true, so a flag never stops the reading.
  return {std::move(Name), false, false, [&Flag](const std::string&) { return Flag = true; }};
}

TCommandOption CommandOption(std::string Name, std::function<bool(const std::string&)> Take,
                             bool NonEmptyValue) {
  return {std::move(Name), true, NonEmptyValue, std::move(Take)};
}

TCommandOption CommandText(std::string Name, std::string& Into, bool NonEmptyValue) {
  return CommandOption(
      std::move(Name),
      [&Into](const std::string& V) {
        Into = V;
        return true;
      },
      NonEmptyValue);
}

TCommandLineOutcome ReadCommandLine(
    const std::vector<std::string>& Args, size_t First, const std::vector<TCommandOption>& Options,
    const std::function<bool(const std::string& Argument)>& Positional) {
  using TKind = TCommandLineOutcome::TKind;
  auto fault = [](TKind Kind, const std::string& Name, const std::string& Value = {}) {
    TCommandLineOutcome o;
    o.Kind = Kind;
    o.Name = Name;
    o.Value = Value;
    return o;
  };
  for (size_t i = First; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    const TCommandOption* option = nullptr;
    // No break: when two options share a name, the later one in the table is used.
    for (const TCommandOption& o : Options)
      if (o.Name == a) option = &o;
    if (!option) {
      // A positional argument never takes the next argument as a value.
      if (Positional && Positional(a)) continue;
      TCommandLineOutcome o = fault(TKind::Unknown, a);
      // The next argument is reported but not consumed, so the caller can mention it in its text.
      o.HasValue = i + 1 < Args.size();
      if (o.HasValue) o.Value = Args[i + 1];
      return o;
    }
    if (!option->TakesValue) {
      if (!option->Take(std::string())) return fault(TKind::Stopped, a);
      continue;
    }
    // Example: Args {"tool", "--port"} with First 1 gives MissingValue with Name "--port", since
    // nothing follows.
    if (i + 1 >= Args.size() || (option->NonEmptyValue && Args[i + 1].empty()))
      return fault(TKind::MissingValue, a);
    // The increment consumes the value, even one like "--help", so it is never read as an option.
    const std::string& v = Args[++i];
    if (!option->Take(v)) return fault(TKind::BadValue, a, v);
  }
  return {};
}

// The four line functions of the settings-file grammar.
#include "lstring_manager_unit.h"

// Classifies one raw settings line and pulls its parts out by 1-based positions. "  [Main] " is a
// section, and a line that is empty, starts with ' or ; once trimmed is a comment. Any other line
// holding "=" is a key-value line.
std::string TStringManager::IniLineGetType(const std::string& Line) const {
  const std::string T = MonTrim(Line, ' ');
  if (BeginsBy(T, "[") && EndsBy(T, "]")) return "section";
  if (T.empty() || BeginsBy(T, "'") || BeginsBy(T, ";")) return "comment";
  if (Line.find('=') != std::string::npos) return "keyvalue";
  return "error";
}

// "[Main]": "[" at 1 and "]" at 6, so bytes 2..5 give "Main".
std::string TStringManager::IniLineGetSection(const std::string& Line) const {
  return MyStrCopy(Line, MyStrPos("[", Line) + 1, MyStrPos("]", Line) - 1);
}

// "a = b" gives "a ", with spaces kept.
std::string TStringManager::IniLineGetKey(const std::string& Line) const {
  return MyStrCopy(Line, 1, MyStrPos("=", Line) - 1);
}

// Field 2 of "a=b=c" is "b".
std::string TStringManager::IniLineGetValue(const std::string& Line) const {
  return GetField(Line, 2, '=');
}

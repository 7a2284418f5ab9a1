// The scanner's keys, taken one at a time as the toolkit delivers them, turned into the
// actions of the entry field: type the character, put the GS1 group separator in, end the
// scan, or drop the key. CR, LF and CR+LF each end exactly one scan; the group separator
// comes as its byte, as the character set for it, or as Ctrl on the physical key that types
// "]" on a QWERTY keyboard ("$" on AZERTY).
// Also tells a scan typed by a scanner set to one keyboard layout into a desk set to the
// other (QWERTY / AZERTY: digits arrive as &é"'(-è_çà or !@#$%^&*()), and reads it back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

// X keycode of the key right of "[" on a QWERTY keyboard ("]"; "$" on AZERTY).
inline constexpr uint32_t CONST_GROUP_SEPARATOR_PHYSICAL_KEY = 35;
// Shortest run of other-layout digits that makes a text a scan typed in the other layout.
inline constexpr size_t CONST_OTHER_LAYOUT_MIN_DIGITS = 7;

enum class TScanKeyName { Other, Return, Enter, Tab, Backtab, BracketRight, Dollar, Modifier };

struct TScanKey {
  std::string Text;  // what the key types, UTF-8; may be a control character or empty
  TScanKeyName Name = TScanKeyName::Other;
  bool Ctrl = false;
  uint32_t PhysicalKey = 0;  // the X keycode; 0 when unknown
};

enum class TScanKeyAction {
  Type,            // the field takes the key as usual
  GroupSeparator,  // put the group separator in
  EndScan,         // the scan is whole: hand it on
  Drop             // nothing: the LF of CR+LF, a Tab with nothing typed
};

// Ctrl on the physical key of "]" (QWERTY) / "$" (AZERTY), or on "]" or "$" wherever they are.
bool IsGroupSeparatorChord(const TScanKey& Key);

class TScanKeys {
 public:
  // GroupSeparatorText: a character the scanner sends for the group separator, or empty.
  explicit TScanKeys(std::string GroupSeparatorText = "")
      : fGroupSeparatorText(std::move(GroupSeparatorText)) {}
  // FieldEmpty: nothing typed since the last scan ended. A Tab ends a scan that has text.
  TScanKeyAction Classify(const TScanKey& Key, bool FieldEmpty);

 private:
  std::string fGroupSeparatorText;
  bool fAfterCR = false;
};

// The two ways a scanner and a desk keyboard can disagree.
enum class TLayoutMismatch {
  QwertyScannerAzertyDesk,  // digits arrive as &é"'(-è_çà
  AzertyScannerQwertyDesk   // digits arrive as !@#$%^&*()
};

// Whether Text holds a run of at least CONST_OTHER_LAYOUT_MIN_DIGITS digits of the other
// layout's digit row, and which mismatch typed it.
std::optional<TLayoutMismatch> OtherLayoutScan(const std::string& Text);
// Text as the scanner meant it: every character put back on the key that typed it.
std::string ReadInScannerLayout(const std::string& Text, TLayoutMismatch Mismatch);
// An optional switch of the settings: on for "1", "on", "oui", "yes", "true" (any case, spaces
// around); anything else, the empty text included, is off.
bool SettingSwitchedOn(const std::string& Value);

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

// The Caps Lock state a key was typed with, as the key event tells it (the X state's Lock
// bit); Unknown where the toolkit does not say.
enum class TCapsLock { Unknown, Off, On };

struct TScanKey {
  std::string Text;  // what the key types, UTF-8; may be a control character or empty
  TScanKeyName Name = TScanKeyName::Other;
  bool Ctrl = false;
  uint32_t PhysicalKey = 0;  // the X keycode; 0 when unknown
  bool Shift = false;
  TCapsLock CapsLock = TCapsLock::Unknown;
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
  // Text with every group separator stand-in put back as the separator: for a scan read back
  // from the other keyboard layout, whose stand-in arrived as another key's character.
  std::string WithGroupSeparators(const std::string& Text) const;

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

// The letters of one entry as the scanner sent them, whatever the Caps Lock state: a
// scanner types an upper-case letter with Shift and a lower-case one without, and the Lock
// turns them round. Fed with each key the field takes at its end; read at Enter.
class TScanCase {
 public:
  enum class TReading {
    AsShown,   // no letter typed under the Lock: the field shows what was sent
    Restored,  // the Lock was on: the letters put back in the case the scanner sent
    Unknown    // the Lock turned letters round and their case cannot be put back
  };
  // A key typed at the end of the field (its text, Shift and Lock as its event tells them).
  void Typed(const TScanKey& Key);
  // The field changed otherwise (a key that edits, a paste): the entry is read as shown.
  void Edited() { fEdited = true; }
  void Clear() { *this = TScanCase(); }
  // Shown: the field's text at Enter; Sent receives the scanner's text when Restored.
  TReading Read(const std::string& Shown, std::string* Sent) const;

 private:
  std::string fSent;
  bool fLockOn = false;       // a letter typed with the Lock known on
  bool fLockGuessed = false;  // a letter typed with Shift came in lower case, the Lock unknown
  bool fEdited = false;
};
// The case a scanner sends a letter in: upper with Shift, lower without (ASCII and Latin-1
// letters; any other character unchanged).
std::string ScannerLetterCase(const std::string& Character, bool Shift);
// Text with its ASCII and Latin-1 letters in lower case.
std::string FoldLetterCase(const std::string& Text);

// The time within which a second read of the same invoice is the same read: a scanner that
// reads one barcode twice.
inline constexpr uint64_t CONST_MEME_LECTURE_MS = 1000;
class TRepeatedRead {
 public:
  // True when Code is the code last counted and less than CONST_MEME_LECTURE_MS have passed
  // since it was counted; otherwise this read is counted.
  bool IsRepeat(const std::string& Code, uint64_t TickMs);

 private:
  std::string fCode;
  uint64_t fAt = 0;
  bool fAny = false;
};

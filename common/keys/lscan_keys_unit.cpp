#include "lscan_keys_unit.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "lread_unit.h"

namespace {

bool IsCR(const TScanKey& Key) {
  return Key.Name == TScanKeyName::Return || Key.Name == TScanKeyName::Enter || Key.Text == "\r";
}

// Each key of the main block that types differently: what it types on a QWERTY (US) desk and
// on an AZERTY (French) desk, unshifted and shifted. Keys that type the same are left out;
// the two dead keys (right of P on AZERTY) type nothing alone.
struct TKeyPair {
  std::string_view Qwerty;
  std::string_view Azerty;
};
constexpr TKeyPair kKeys[] = {
    {"1", "&"},  {"2", "é"}, {"3", "\""}, {"4", "'"}, {"5", "("}, {"6", "-"}, {"7", "è"},
    {"8", "_"},  {"9", "ç"}, {"0", "à"},  {"!", "1"}, {"@", "2"}, {"#", "3"}, {"$", "4"},
    {"%", "5"},  {"^", "6"}, {"&", "7"},  {"*", "8"}, {"(", "9"}, {")", "0"}, {"-", ")"},
    {"_", "°"},  {"q", "a"}, {"w", "z"},  {"Q", "A"}, {"W", "Z"}, {"]", "$"}, {"}", "£"},
    {"\\", "*"}, {"|", "µ"}, {"a", "q"},  {"A", "Q"}, {";", "m"}, {":", "M"}, {"'", "ù"},
    {"\"", "%"}, {"z", "w"}, {"Z", "W"},  {"m", ","}, {"M", "?"}, {",", ";"}, {"<", "."},
    {".", ":"},  {">", "/"}, {"/", "!"},  {"?", "§"},
};
constexpr std::string_view kDigits = "1234567890";

// The characters of a UTF-8 text, each as its own bytes (a broken sequence byte by byte).
std::vector<std::string_view> Characters(std::string_view Text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < Text.size()) {
    const auto b = static_cast<unsigned char>(Text[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > Text.size()) n = 1;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(Text[i + k]) & 0xC0) != 0x80) n = 1;
    out.push_back(Text.substr(i, n));
    i += n;
  }
  return out;
}

// What the desk types for a character the scanner sends.
std::string_view Typed(std::string_view Sent, TLayoutMismatch Mismatch) {
  for (const TKeyPair& k : kKeys) {
    if (Mismatch == TLayoutMismatch::QwertyScannerAzertyDesk && k.Qwerty == Sent) return k.Azerty;
    if (Mismatch == TLayoutMismatch::AzertyScannerQwertyDesk && k.Azerty == Sent) return k.Qwerty;
  }
  return Sent;
}

// What the scanner sent for a character the desk typed.
std::string_view Sent(std::string_view Typed, TLayoutMismatch Mismatch) {
  for (const TKeyPair& k : kKeys) {
    if (Mismatch == TLayoutMismatch::QwertyScannerAzertyDesk && k.Azerty == Typed) return k.Qwerty;
    if (Mismatch == TLayoutMismatch::AzertyScannerQwertyDesk && k.Qwerty == Typed) return k.Azerty;
  }
  return Typed;
}

bool IsOtherLayoutDigit(std::string_view C, TLayoutMismatch Mismatch) {
  for (char d : kDigits)
    if (Typed(std::string_view(&d, 1), Mismatch) == C) return true;
  return false;
}

}  // namespace

bool IsGroupSeparatorChord(const TScanKey& Key) {
  return Key.Ctrl && (Key.PhysicalKey == CONST_GROUP_SEPARATOR_PHYSICAL_KEY ||
                      Key.Name == TScanKeyName::BracketRight || Key.Name == TScanKeyName::Dollar);
}

TScanKeyAction TScanKeys::Classify(const TScanKey& Key, bool FieldEmpty) {
  // A modifier pressed between the CR and the LF of one ending (Ctrl+M, Ctrl+J) changes
  // nothing.
  if (Key.Name == TScanKeyName::Modifier) return TScanKeyAction::Type;
  const bool afterCR = fAfterCR;
  fAfterCR = false;
  if (IsCR(Key)) {
    fAfterCR = true;
    return TScanKeyAction::EndScan;
  }
  if (Key.Text == "\n") return afterCR ? TScanKeyAction::Drop : TScanKeyAction::EndScan;
  if (Key.Text == "\x1d") return TScanKeyAction::GroupSeparator;
  if (IsGroupSeparatorChord(Key)) return TScanKeyAction::GroupSeparator;
  if (!fGroupSeparatorText.empty() && Key.Text == fGroupSeparatorText)
    return TScanKeyAction::GroupSeparator;
  if (Key.Name == TScanKeyName::Tab || Key.Text == "\t")
    return FieldEmpty ? TScanKeyAction::Drop : TScanKeyAction::EndScan;
  if (Key.Name == TScanKeyName::Backtab) return TScanKeyAction::Drop;
  return TScanKeyAction::Type;
}

std::string TScanKeys::WithGroupSeparators(const std::string& Text) const {
  if (fGroupSeparatorText.empty()) return Text;
  std::string out;
  size_t from = 0;
  for (size_t at; (at = Text.find(fGroupSeparatorText, from)) != std::string::npos;
       from = at + fGroupSeparatorText.size())
    out.append(Text, from, at - from).push_back('\x1d');
  out.append(Text, from);
  return out;
}

namespace {

// The Latin-1 letter of a character (ASCII or two UTF-8 bytes), else 0.
unsigned Latin1Letter(std::string_view C) {
  if (C.size() == 1) {
    const auto b = static_cast<unsigned char>(C[0]);
    return std::isalpha(b) ? b : 0;
  }
  if (C.size() != 2 || static_cast<unsigned char>(C[0]) != 0xC3) return 0;
  const unsigned u = 0xC0 + (static_cast<unsigned char>(C[1]) - 0x80);
  // The cased letters: À to Þ and à to þ, without × and ÷ (ß and ÿ have no Latin-1 pair).
  if (u == 0xD7 || u == 0xF7 || u == 0xDF || u == 0xFF) return 0;
  return u;
}

std::string Latin1Utf8(unsigned U) {
  if (U < 0x80) return std::string(1, static_cast<char>(U));
  return {static_cast<char>(0xC3), static_cast<char>(0x80 + (U - 0xC0))};
}

unsigned Upper(unsigned U) {
  if (U < 0x80) return static_cast<unsigned>(std::toupper(static_cast<int>(U)));
  return U >= 0xE0 ? U - 0x20 : U;
}
unsigned Lower(unsigned U) {
  if (U < 0x80) return static_cast<unsigned>(std::tolower(static_cast<int>(U)));
  return U < 0xE0 ? U + 0x20 : U;
}

}  // namespace

std::string ScannerLetterCase(const std::string& Character, bool Shift) {
  const unsigned u = Latin1Letter(Character);
  if (u == 0) return Character;
  return Latin1Utf8(Shift ? Upper(u) : Lower(u));
}

std::string FoldLetterCase(const std::string& Text) {
  std::string out;
  for (std::string_view c : Characters(Text)) {
    const unsigned u = Latin1Letter(c);
    out += u == 0 ? std::string(c) : Latin1Utf8(Lower(u));
  }
  return out;
}

void TScanCase::Typed(const TScanKey& Key) {
  for (std::string_view c : Characters(Key.Text)) {
    const std::string character(c);
    if (Latin1Letter(c) == 0) {
      fSent += character;
      continue;
    }
    if (Key.CapsLock == TCapsLock::On) {
      fLockOn = true;
      fSent += ScannerLetterCase(character, Key.Shift);
      continue;
    }
    // Without the Lock's state, only a letter that Shift should have raised tells it.
    if (Key.CapsLock == TCapsLock::Unknown && Key.Shift &&
        ScannerLetterCase(character, true) != character)
      fLockGuessed = true;
    fSent += character;
  }
}

TScanCase::TReading TScanCase::Read(const std::string& Shown, std::string* Sent) const {
  if (!fLockOn && !fLockGuessed) return TReading::AsShown;
  if (fLockGuessed || fEdited || FoldLetterCase(fSent) != FoldLetterCase(Shown))
    return TReading::Unknown;
  if (Sent) *Sent = fSent;
  return TReading::Restored;
}

bool TRepeatedRead::IsRepeat(const std::string& Code, uint64_t TickMs) {
  if (fAny && Code == fCode && TickMs >= fAt && TickMs - fAt < CONST_MEME_LECTURE_MS) return true;
  fAny = true;
  fCode = Code;
  fAt = TickMs;
  return false;
}

std::optional<TLayoutMismatch> OtherLayoutScan(const std::string& Text) {
  const std::vector<std::string_view> chars = Characters(Text);
  for (TLayoutMismatch m :
       {TLayoutMismatch::QwertyScannerAzertyDesk, TLayoutMismatch::AzertyScannerQwertyDesk}) {
    size_t run = 0;
    for (std::string_view c : chars) {
      run = IsOtherLayoutDigit(c, m) ? run + 1 : 0;
      if (run >= CONST_OTHER_LAYOUT_MIN_DIGITS) return m;
    }
  }
  return std::nullopt;
}

std::string ReadInScannerLayout(const std::string& Text, TLayoutMismatch Mismatch) {
  std::string out;
  for (std::string_view c : Characters(Text)) out += Sent(c, Mismatch);
  return out;
}

bool SettingSwitchedOn(const std::string& Value) {
  return SettingSwitch(Value, false);
}

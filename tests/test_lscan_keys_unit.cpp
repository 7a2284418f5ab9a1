// The scanner's keys: each ending ends one scan, the group separator in all its forms, the
// scans typed across two keyboard layouts told and read back.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "lscan_keys_unit.h"

namespace {

using A = TScanKeyAction;
using N = TScanKeyName;

TScanKey Key(const std::string& Text, N Name, bool Ctrl, uint32_t PhysicalKey) {
  TScanKey k;
  k.Text = Text;
  k.Name = Name;
  k.Ctrl = Ctrl;
  k.PhysicalKey = PhysicalKey;
  return k;
}

TScanKey Char(const std::string& Text) {
  return TScanKey{Text, N::Other, false, 0};
}
const TScanKey kReturn{"\r", N::Return, false, 36};
const TScanKey kCtrl{"", N::Modifier, true, 37};
const TScanKey kCtrlM{"\r", N::Other, true, 58};
const TScanKey kCtrlJ{"\n", N::Other, true, 44};
const TScanKey kTab{"\t", N::Tab, false, 23};

// The scans a key sequence gives: the text typed between two endings.
std::vector<std::string> Scans(TScanKeys& Keys, const std::vector<TScanKey>& Sequence) {
  std::vector<std::string> scans;
  std::string field;
  for (const TScanKey& k : Sequence) {
    switch (Keys.Classify(k, field.empty())) {
      case A::Type:
        field += k.Text;
        break;
      case A::GroupSeparator:
        field += '\x1d';
        break;
      case A::EndScan:
        scans.push_back(field);
        field.clear();
        break;
      case A::Drop:
        break;
    }
  }
  return scans;
}

TEST(ScanKeys, EachEndingEndsExactlyOneScan) {
  struct Case {
    const char* name;
    std::vector<TScanKey> ending;
  };
  const Case cases[] = {
      {"CR (Return)", {kReturn}},
      {"CR (Ctrl+M)", {kCtrl, kCtrlM}},
      {"LF (Ctrl+J)", {kCtrl, kCtrlJ}},
      {"CR+LF", {kReturn, kCtrl, kCtrlJ}},
      {"CR+LF as Ctrl+M Ctrl+J", {kCtrl, kCtrlM, kCtrl, kCtrlJ}},
      {"CR then Tab", {kReturn, kTab}},
      {"Tab", {kTab}},
  };
  for (const Case& c : cases) {
    TScanKeys keys;
    std::vector<TScanKey> seq;
    for (const char* code : {"37160", "3400930033302"}) {
      for (char ch : std::string(code)) seq.push_back(Char(std::string(1, ch)));
      seq.insert(seq.end(), c.ending.begin(), c.ending.end());
    }
    EXPECT_EQ(Scans(keys, seq), (std::vector<std::string>{"37160", "3400930033302"})) << c.name;
  }
}

TEST(ScanKeys, LineFeedsAndReturnsInARow) {
  TScanKeys keys;
  // LF+LF: two endings; CR+CR: two endings; an LF after a typed key is an ending again.
  EXPECT_EQ(Scans(keys, {Char("1"), kCtrlJ, kCtrlJ, kReturn, kReturn, Char("2"), kReturn, Char("3"),
                         kCtrlJ}),
            (std::vector<std::string>{"1", "", "", "", "2", "3"}));
  // A Tab or a Backtab with nothing typed does nothing.
  EXPECT_EQ(keys.Classify(kTab, true), A::Drop);
  EXPECT_EQ(keys.Classify(TScanKey{"", N::Backtab, false, 23}, false), A::Drop);
}

TEST(ScanKeys, GroupSeparatorInEveryForm) {
  struct Case {
    const char* name;
    TScanKey key;
    std::string setting;
    A expected;
  };
  const Case cases[] = {
      {"the byte", Key("\x1d", N::Other, true, 35), "", A::GroupSeparator},
      {"Ctrl+] on QWERTY", Key("", N::BracketRight, true, 35), "", A::GroupSeparator},
      {"Ctrl+$ on AZERTY", Key("$", N::Dollar, true, 35), "", A::GroupSeparator},
      {"Ctrl on the physical key, keysym unknown", Key("", N::Other, true, 35), "",
       A::GroupSeparator},
      {"Ctrl+] typed on another key", Key("", N::BracketRight, true, 21), "", A::GroupSeparator},
      {"the key without Ctrl", Key("$", N::Dollar, false, 35), "", A::Type},
      {"Ctrl on a neighbour key", Key("", N::Other, true, 34), "", A::Type},
      {"the character of the setting", Key("~", N::Other, false, 49), "~", A::GroupSeparator},
      {"another character with the setting", Key("|", N::Other, false, 51), "~", A::Type},
  };
  for (const Case& c : cases) {
    TScanKeys keys(c.setting);
    EXPECT_EQ(keys.Classify(c.key, false), c.expected) << c.name;
  }
}

TEST(ScanKeys, OtherLayoutScansAreToldAndReadBack) {
  struct Case {
    const char* received;
    std::optional<TLayoutMismatch> mismatch;
    const char* meant;
  };
  const Case cases[] = {
      // QWERTY scanner on an AZERTY desk: the prefix "," comes as ";", "@" as "2".
      {";\"'ààç\"àà\"\"\"àé", TLayoutMismatch::QwertyScannerAzertyDesk, ",3400930033302"},
      {"2\"'ààç\"(&èçà'à", TLayoutMismatch::QwertyScannerAzertyDesk, "@3400935179040"},
      // A DataMatrix with a lot in letters: W comes as Z, M as "?".
      {";à&à\"'ààç\"éç('(à-&èéèà&àZè?&", TLayoutMismatch::QwertyScannerAzertyDesk,
       ",01034009329545061727010W7M1"},
      // AZERTY scanner on a QWERTY desk: "," comes as "m", the digits shifted.
      {"m#$))(#))!!!$!@", TLayoutMismatch::AzertyScannerQwertyDesk, ",34009300111412"},
      // Seven in a row is the least; six are not enough.
      {"&é\"'(-è", TLayoutMismatch::QwertyScannerAzertyDesk, "1234567"},
      {"&é\"'(-", std::nullopt, "&é\"'(-"},
      // Words of a designation, digits, a scan in the right layout.
      {"DOLIPRANE 1000", std::nullopt, ""},
      {",3400930033302", std::nullopt, ""},
      {"(-è_çà) rouge", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OtherLayoutScan(c.received), c.mismatch) << c.received;
    if (c.mismatch) {
      EXPECT_EQ(ReadInScannerLayout(c.received, *c.mismatch), c.meant) << c.received;
    }
  }
}

TEST(ScanKeys, ReadingBackUndoesTheLayoutForEveryCharacterOfAScan) {
  // Every character a scan may carry, typed on the desk's layout and read back.
  const std::string sent =
      "@,0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._/:;!?%&*()'\"";
  // What an AZERTY desk types for the keys of a QWERTY scanner, character by character.
  const std::string azerty =
      "2;à&é\"'(-è_çQBCDEFGHIJKL?NOPARSTUVZXYWqbcdefghijkl,noparstuvzxyw):°!Mm1§57890ù%";
  EXPECT_EQ(ReadInScannerLayout(azerty, TLayoutMismatch::QwertyScannerAzertyDesk), sent);
  // A broken UTF-8 byte is kept as it is.
  EXPECT_EQ(ReadInScannerLayout("&\xc3", TLayoutMismatch::QwertyScannerAzertyDesk), "1\xc3");
}

}  // namespace

namespace {

TEST(ScanKeys, OptionalSwitchIsOffUnlessItSaysOn) {
  for (const char* on : {"1", "on", "OUI", " yes ", "True"})
    EXPECT_TRUE(SettingSwitchedOn(on)) << on;
  for (const char* off : {"", "0", "off", "non", "2", "oui oui"})
    EXPECT_FALSE(SettingSwitchedOn(off)) << off;
}

}  // namespace

namespace {

// A key as a scanner types it: Shift for an upper-case letter, the Lock as the desk has it.
TScanKey Sent(const std::string& Text, bool Shift, TCapsLock Lock) {
  TScanKey k{Text, N::Other, false, 0};
  k.Shift = Shift;
  k.CapsLock = Lock;
  return k;
}

// What the field shows and what the scan case reads of a scan sent key by key: each letter
// in the case the scanner sent, turned round by the Lock when it is on.
TScanCase::TReading TypeScan(const std::string& Scan, TCapsLock Lock, std::string* Shown,
                             std::string* Read) {
  TScanCase sc;
  Shown->clear();
  for (char c : Scan) {
    const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
    const bool shift = letter && std::isupper(static_cast<unsigned char>(c)) != 0;
    char shown = c;
    if (letter && Lock == TCapsLock::On)
      shown = static_cast<char>(shift ? std::tolower(c) : std::toupper(c));
    *Shown += shown;
    sc.Typed(Sent(std::string(1, shown), shift, Lock));
  }
  return sc.Read(*Shown, Read);
}

}  // namespace

TEST(ScanCase, LettersReadAsTheScannerSentThemWhateverTheLock) {
  using R = TScanCase::TReading;
  const std::string scan =
      ",01034009327311211728123110LOT2024Ab\x1d"
      "21SerX1";
  std::string shown, read;
  // The Lock on: the field shows the letters turned round; they are read as sent.
  EXPECT_EQ(TypeScan(scan, TCapsLock::On, &shown, &read), R::Restored);
  EXPECT_EQ(shown,
            ",01034009327311211728123110lot2024aB\x1d"
            "21sERx1");
  EXPECT_EQ(read, scan);
  // Off, or unknown with nothing against it: read as shown.
  EXPECT_EQ(TypeScan(scan, TCapsLock::Off, &shown, &read), R::AsShown);
  EXPECT_EQ(shown, scan);
  EXPECT_EQ(TypeScan(scan, TCapsLock::Unknown, &shown, &read), R::AsShown);
  // Digits only: nothing to restore.
  EXPECT_EQ(TypeScan(",3400932731121", TCapsLock::On, &shown, &read), R::AsShown);

  // The Lock's state unknown, and a letter typed with Shift comes in lower case: the Lock is
  // on, and the unshifted letters cannot be told.
  TScanCase guessed;
  guessed.Typed(Sent("l", true, TCapsLock::Unknown));
  guessed.Typed(Sent("B", false, TCapsLock::Unknown));
  EXPECT_EQ(guessed.Read("lB", &read), R::Unknown);

  // The field edited, or showing other letters than were typed: cannot be put back.
  TScanCase edited;
  edited.Typed(Sent("a", true, TCapsLock::On));
  edited.Edited();
  EXPECT_EQ(edited.Read("a", &read), R::Unknown);
  TScanCase other;
  other.Typed(Sent("a", true, TCapsLock::On));
  EXPECT_EQ(other.Read("b", &read), R::Unknown);
  other.Clear();
  EXPECT_EQ(other.Read("b", &read), R::AsShown);

  // Latin-1 letters have their pairs; other characters keep theirs.
  EXPECT_EQ(ScannerLetterCase("\xc3\xa9", true), "\xc3\x89");   // é -> É
  EXPECT_EQ(ScannerLetterCase("\xc3\x89", false), "\xc3\xa9");  // É -> é
  for (const char* same : {"\xc3\x97", "\xc3\xb7", "\xc3\x9f", "\xc3\xbf", "\xc2\xb5", "1", "#"})
    EXPECT_EQ(ScannerLetterCase(same, true), same);
  EXPECT_EQ(FoldLetterCase("AbC\xc3\x89-1"), "abc\xc3\xa9-1");
}

TEST(ScanKeys, GroupSeparatorStandInPutBackAfterReadingBack) {
  const TScanKeys keys("#");
  EXPECT_EQ(keys.WithGroupSeparators("0103400932954506#10L1#21S"),
            "0103400932954506\x1d"
            "10L1\x1d"
            "21S");
  EXPECT_EQ(keys.WithGroupSeparators("#"), "\x1d");
  EXPECT_EQ(keys.WithGroupSeparators("3400932954506"), "3400932954506");
  EXPECT_EQ(TScanKeys("").WithGroupSeparators("a#b"), "a#b");
  // A QWERTY scanner on an AZERTY desk: the stand-in "#" arrives as "3", and reading back
  // makes it the stand-in again.
  const std::string typed =
      ReadInScannerLayout(";à&à\"'àà\"\"(\"'àà3&àLOT'é", TLayoutMismatch::QwertyScannerAzertyDesk);
  EXPECT_EQ(keys.WithGroupSeparators(typed),
            ",01034003353400\x1d"
            "10LOT42");
}

// The same invoice read twice within a second is one read; a second later it is a read again.
TEST(RepeatedRead, WithinOneSecondOfTheCountedRead) {
  TRepeatedRead r;
  EXPECT_FALSE(r.IsRepeat("FA37160", 5000));
  EXPECT_TRUE(r.IsRepeat("FA37160", 5000));
  EXPECT_TRUE(r.IsRepeat("FA37160", 5000 + CONST_MEME_LECTURE_MS - 1));
  // Measured from the read that counted, not from the repeats.
  EXPECT_FALSE(r.IsRepeat("FA37160", 5000 + CONST_MEME_LECTURE_MS));
  EXPECT_TRUE(r.IsRepeat("FA37160", 6100));
  // Another invoice is another read, and becomes the one counted.
  EXPECT_FALSE(r.IsRepeat("FA37161", 6200));
  EXPECT_FALSE(r.IsRepeat("FA37160", 6300));
  EXPECT_TRUE(r.IsRepeat("FA37160", 6300));
}

/*
 * Reads a settings file into named sections of key/value pairs. LoadFromFile checks the file,
 * LoadTextFileLines reads and splits it, and AnalyseStrings sorts each line through SM and builds
 * TIniSection objects. Each finished section goes to AddSection, which inserts it at the position
 * FindSectionNormalIndex gives, so fSectionList stays in byte order of names and a new section
 * lands in front of any with an equal name. Get, GetOptional and GetInt go through FindSection,
 * which lands on that same position and then compares names up to case and outer spaces. Finding
 * builds the text that explains a bad value.
 */
#include "lini_manager_unit.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

bool TextFileExists(const std::string& FileName) {
  std::error_code ec;
  // An empty name is refused before the filesystem call, and the error_code overload makes a
  // failing query give false instead of throwing.
  return !FileName.empty() && std::filesystem::is_regular_file(FileName, ec);
}

std::vector<std::string> SplitTextLines(const std::string& Text) {
  std::vector<std::string> lines;
  size_t start = 0;
  const size_t n = Text.size();
  size_t i = 0;
  while (i < n) {
    const char c = Text[i];
    if (c == '\r' || c == '\n') {
      // A line ends at CR or at LF, and a CR LF pair counts as one end, so "a\r\nb" gives "a", "b"
      // while "a\n\nb" gives "a", "", "b".
      lines.emplace_back(Text, start, i - start);
      if (c == '\r' && i + 1 < n && Text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  // Text after the last line end becomes a final line. A text that ends with a line end adds no
  // empty line, and an empty text gives no line at all.
  if (start < n) lines.emplace_back(Text, start, n - start);
  return lines;
}

bool LoadTextFileLines(const std::string& FileName, std::vector<std::string>& Lines) {
  Lines.clear();
  std::error_code ec;
  // The size is checked before reading, so an oversized file is refused without being loaded.
  const std::uintmax_t size = std::filesystem::file_size(FileName, ec);
  if (ec) {
    M->Error("LoadTextFileLines: lecture impossible :", FileName);
    return false;
  }
  if (size > CONST_MAX_TEXT_FILE_SIZE) {
    M->Error("LoadTextFileLines: fichier trop gros :", FileName);
    return false;
  }
  std::ifstream in(FileName, std::ios::binary);
  if (!in) {  // present but unreadable (rights): say so rather than act on an empty file
    M->Error("LoadTextFileLines: lecture impossible :", FileName);
    return false;
  }
  std::string text;
  // The reserve uses the size read earlier. The real size is checked again after reading because
  // the file may have changed in between.
  text.reserve(static_cast<size_t>(size));
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (text.size() > CONST_MAX_TEXT_FILE_SIZE) {  // grew while being read
    M->Error("LoadTextFileLines: fichier trop gros :", FileName);
    return false;
  }
  Lines = SplitTextLines(text);
  return true;
}

namespace {
// One text from its parts (appending avoids a false -Wrestrict of g++ 12 on operator+).
std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// Lower-cases ASCII letters and drops bytes 0..32 at both ends.
std::string NormaliseSectionName(const std::string& s) {
  // Bytes 0..32 are trimmed and only ASCII A-Z are lowered, so "  Main " becomes "main" and bytes
  // above 127 are left as they are.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  std::string r = s.substr(b, e - b);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}
}  // namespace

TIniManager::TIniManager(const std::string& FileName)
    : fSectionList(std::make_unique<TMyList<TIniSection>>("fSectionList")) {
  LoadFromFile(FileName);
}

void TIniManager::LoadFromFile(const std::string& FileName) {
  fFileName = FileName;
  if (!TextFileExists(FileName)) {
    M->Error(Concat({"Ini_Manager_Unit:LoadFromFile:Bad filename : ", FileName}));
    return;
  }
  std::vector<std::string> lines;
  if (!LoadTextFileLines(FileName, lines)) return;
  // An existing file with no lines is reported and adds no section.
  if (lines.empty()) {
    M->Error("Ini_Manager_Unit:LoadFromFile:Fichier ini vide");
    return;
  }
  AnalyseStrings(&lines);
}

void TIniManager::AnalyseStrings(const std::vector<std::string>* Lines) {
  if (!Lines) {
    M->Error("TIniManager.AnalyseStrings: parametre Lignes vide");
    return;
  }
  TStringManager* sm = EnsureStringManager();
  std::unique_ptr<TIniSection> current;
  // flush hands a finished section to AddSection only when it has a name. A section with an empty
  // name is dropped together with its keys.
  auto flush = [&] {
    if (current && !current->Section.empty()) AddSection(std::move(current));
    current.reset();
  };
  for (const std::string& line : *Lines) {
    const std::string kind = sm->IniLineGetType(line);
    if (kind == "section") {
      flush();
      current = std::make_unique<TIniSection>();
      current->Section = sm->MonTrim(sm->IniLineGetSection(line), ' ');
    } else if (kind == "keyvalue" && current) {
      const std::string key = sm->MonTrim(sm->IniLineGetKey(line), ' ');
      const std::string value = sm->MonTrim(sm->IniLineGetValue(line), ' ');
      // A pair is kept only inside a section, because lines before the first header have no
      // current section. Both the key and the value must also be non-empty after trimming spaces.
      if (!key.empty() && !value.empty()) current->KeyList->AddKeyValue(key, value);
    }
  }
  // The last section has no following header to close it, so it is flushed here.
  flush();
}

void TIniManager::AddSection(std::unique_ptr<TIniSection> Section) {
  if (!Section || !fSectionList) return;
  const int32_t at = FindSectionNormalIndex(Section->Section);
  // Inserting at the first position not less than the name puts the new section in front of
  // byte-equal names, so the latest one is the one a lookup reaches first.
  fSectionList->Insert(at, std::move(Section));
}

int32_t TIniManager::FindSectionNormalIndex(const std::string& Name) const {
  const int32_t count = SectionCount();
  for (int32_t i = 0; i < count; ++i) {
    const TIniSection* s = fSectionList->At(i);
    // This is a linear scan in std::string byte order. Null entries are skipped rather than ending
    // the scan.
    if (s && !(s->Section < Name)) return i;
  }
  return count;
}

const TIniSection* TIniManager::SectionAt(int32_t Index) const {
  if (!fSectionList || Index < 0 || Index >= fSectionList->GetCount()) return nullptr;
  return fSectionList->At(Index);
}

std::string TIniManager::Get(const std::string& SectionName, const std::string& Key) const {
  if (!fSectionList) {
    M->Error("Ini_Manager_Unit:TIniManager.Get:Pas de sections");
    return {};
  }
  const TIniSection* section = FindSection(SectionName);
  // A missing section gives "" without a report from this method.
  return section ? section->KeyList->GetValue(Key) : std::string();
}

std::string TIniManager::GetOptional(const std::string& SectionName, const std::string& Key) const {
  std::string value;
  if (const TIniSection* section = FindSection(SectionName))
    section->KeyList->TryGetValue(Key, value);
  return value;
}

const TIniSection* TIniManager::FindSection(const std::string& SectionName) const {
  if (!fSectionList) return nullptr;
  const int32_t i = FindSectionNormalIndex(SectionName);
  if (i >= fSectionList->GetCount()) return nullptr;
  const TIniSection* candidate = fSectionList->At(i);
  if (!candidate || !candidate->KeyList) return nullptr;
  // Only the one section at the byte-order search position is examined. It is accepted when both
  // names are equal after NormaliseSectionName.
  if (NormaliseSectionName(candidate->Section) != NormaliseSectionName(SectionName)) return nullptr;
  return candidate;
}

int32_t TIniManager::GetInt(const std::string& SectionName, const std::string& Key) const {
  const std::string s = Get(SectionName, Key);
  int32_t value = 0;
  // Same decision as SM's integer conversion: an integer text within 32 bits.
  if (EnsureStringManager()->TryStrToInt32(s, value)) return value;
  // The wording depends on IsAInteger: the 32-bit range message when it accepts the text, the
  // plain integer message otherwise.
  const char* expected = EnsureStringManager()->IsAInteger(s)
                             ? "un nombre entier de -2147483648 à 2147483647 est attendu"
                             : "un nombre entier est attendu";
  // Both failures return 0, but the message ends with Finding's explanation, so an absent key and
  // a bad value read differently.
  M->Error(Concat({"Ini_Manager_Unit:TIniManager:GetInt:Can't Find ", SectionName, " ", Key,
                   Finding(SectionName, Key, expected)}));
  return 0;
}

std::string TIniManager::Finding(const std::string& SectionName, const std::string& Key,
                                 const std::string& Expected) const {
  std::string found;
  const TIniSection* section = FindSection(SectionName);
  std::string value;
  // Three cases are checked in order: the section is absent, the key is absent from it, or the
  // value was found and is quoted as written.
  if (!section)
    found = Concat({"section [", SectionName, "] absente"});
  else if (!section->KeyList->TryGetValue(Key, value))
    found = Concat({"clé ", Key, " absente de [", SectionName, "]"});
  else
    found = Concat({"[", SectionName, "] ", Key, "=\"", value, "\""});
  // The file name comes first inside the parentheses, so the message says which file to edit.
  return Concat({" (", fFileName, " : ", found, ", ", Expected, ")"});
}

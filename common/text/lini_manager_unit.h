// The settings reader: a file of "[section]" headers and "key=value" lines, loaded once
// at construction and read with Get (text) and GetInt (32-bit integer). Nothing is
// written back. Sections are kept in byte order of their names; a later section of the
// same name hides the earlier ones. Keys are matched exactly (case-sensitive). Missing
// files, sections and keys are reported through M and give "" or 0.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lbase_unit.h"
#include "ltypes_unit.h"

// Largest text file (settings, tables) the station reads; a larger one is refused.
inline constexpr std::uintmax_t CONST_MAX_TEXT_FILE_SIZE = 64u * 1024u * 1024u;

// True when FileName names an existing regular file.
bool TextFileExists(const std::string& FileName);
// Reads the file as lines (ends CR LF, LF or CR; a last line without an end counts; bytes
// as they are). False, with an error report (file too big or unreadable), when the file
// cannot be read; Lines is then empty.
bool LoadTextFileLines(const std::string& FileName, std::vector<std::string>& Lines);
// Splits a text into lines by the rule above.
std::vector<std::string> SplitTextLines(const std::string& Text);

// One section: its name (never empty once kept) and its sorted, owned key/value pairs.
class TIniSection : public TObject {
 public:
  TIniSection() : KeyList(std::make_unique<TListOfPairOfStrings>("")) {}
  std::string Section;
  std::unique_ptr<TListOfPairOfStrings> KeyList;
};

class TIniManager : public TObject {
 public:
  // Loads FileName at once; a missing or empty file leaves a valid manager without section.
  explicit TIniManager(const std::string& FileName);
  // Adds the sections of the file to those already held.
  void LoadFromFile(const std::string& FileName);
  // Builds sections and pairs from the lines, in order; a null list is reported.
  void AnalyseStrings(const std::vector<std::string>* Lines);
  void AnalyseStrings(const std::vector<std::string>& Lines) { AnalyseStrings(&Lines); }
  // Inserts at the place FindSectionNormalIndex gives (in front of equal names).
  void AddSection(std::unique_ptr<TIniSection> Section);
  // Index of the first section whose name is not less than Name (byte order), else count.
  int32_t FindSectionNormalIndex(const std::string& Name) const;
  // The value of Key in SectionName, or "".
  std::string Get(const std::string& SectionName, const std::string& Key) const;
  // The same for a key that may well be absent: nothing is reported when it is.
  std::string GetOptional(const std::string& SectionName, const std::string& Key) const;
  // The value as a 32-bit integer, or 0 with an error that says what was found (the value,
  // or the key or section missing) and what is expected.
  int32_t GetInt(const std::string& SectionName, const std::string& Key) const;
  // Why the key's value is not what is expected, for messages: the file, then the value
  // found or what is missing, then Expected. For example
  // ' (./Data/Parametres.ini : [general] Port="12a", un nombre entier est attendu)'.
  std::string Finding(const std::string& SectionName, const std::string& Key,
                      const std::string& Expected) const;
  // The file given at construction (the last one loaded).
  const std::string& FileName() const { return fFileName; }

  int32_t SectionCount() const { return fSectionList ? fSectionList->GetCount() : 0; }
  // The section at Index (not owned by the caller), or null.
  const TIniSection* SectionAt(int32_t Index) const;
  // The section named SectionName (up to case and spaces around) with its keys, or null.
  const TIniSection* FindSection(const std::string& SectionName) const;

 protected:
  std::unique_ptr<TMyList<TIniSection>> fSectionList;
  std::string fFileName;
};

// Fuzzes the settings reader on arbitrary file bytes: the input is written to a file that
// TIniManager loads, then every section and key it kept is read back with Get and GetInt,
// as are a few names that are not there.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lini_manager_unit.h"
#include "lstring_manager_unit.h"

namespace {

// One file per process, in memory when the system offers it, removed at exit.
const std::string& InputFile() {
  static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "./";
  static const std::string name = dir + "fuzz_ini_input." + std::to_string(getpid()) + ".ini";
  static const bool cleanup = (std::atexit([] { std::remove(name.c_str()); }), true);
  (void)cleanup;
  return name;
}

void ReadBack(const TIniManager& ini) {
  const int32_t count = ini.SectionCount();
  std::string previous;
  for (int32_t i = 0; i < count; ++i) {
    const TIniSection* section = ini.SectionAt(i);
    FUZZ_CHECK(section != nullptr);
    FUZZ_CHECK(!section->Section.empty());
    FUZZ_CHECK(i == 0 || previous <= section->Section);  // byte order of the names
    previous = section->Section;
    const TListOfPairOfStrings* keys = section->KeyList.get();
    if (!keys) continue;
    for (int32_t k = 0; k < keys->GetCount() && k < 64; ++k) {
      const TPairOfStrings* pair = keys->At(k);
      if (!pair) continue;
      (void)ini.Get(section->Section, pair->Key);
      (void)ini.GetInt(section->Section, pair->Key);
    }
  }
  (void)ini.SectionAt(-1);
  (void)ini.SectionAt(count);
  (void)ini.Get("general", "port");
  (void)ini.GetInt("general", "port");
  (void)ini.Get("", "");
  (void)ini.FindSectionNormalIndex("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzBeginIteration();
  EnsureStringManager();
  const std::string& file = InputFile();
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    if (Size > 0) std::fwrite(Data, 1, Size, f);
    std::fclose(f);
  }
  TIniManager ini(file);
  ReadBack(ini);

  // The same lines given directly, added to what the file gave.
  const std::vector<std::string> lines = SplitTextLines(std::string(FuzzText(Data, Size)));
  ini.AnalyseStrings(&lines);
  ini.AnalyseStrings(nullptr);
  ReadBack(ini);
  return 0;
}

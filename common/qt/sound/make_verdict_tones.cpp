// Writes the two verdict tones as WAV files into the folder given: verdict_bon.wav and
// verdict_mauvais.wav. Run at build time; the station embeds the files as resources.
#include <fstream>
#include <iostream>
#include <string>

#include "lsound_unit.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tavelo_make_tones <folder>\n";
    return 2;
  }
  const std::string folder = argv[1];
  for (const auto& [verdict, name] : {std::pair{TVerdict::Good, "verdict_bon.wav"},
                                      std::pair{TVerdict::Bad, "verdict_mauvais.wav"}}) {
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << VerdictToneWav(verdict);
    if (!out.flush()) {
      std::cerr << "tavelo_make_tones: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}

// The verdict sounds on the machine's audio output, through Qt Multimedia (QSoundEffect).
// The two tones are the project's own, written at build time and built into the program as
// resources (CONST_SON_BON_URL, CONST_SON_MAUVAIS_URL). Without an audio output the player
// traces one line when it is created and plays nothing; the station works on silently.
//   TQSoundPlayer sound;  SetSoundPlayer(&sound);
#pragma once
#include <QAudioDevice>
#include <memory>

#include "lsound_unit.h"

class QSoundEffect;

inline constexpr const char* CONST_SON_BON_URL = "qrc:/tavelo/sons/verdict_bon.wav";
inline constexpr const char* CONST_SON_MAUVAIS_URL = "qrc:/tavelo/sons/verdict_mauvais.wav";
// The trace line of a machine without audio output.
inline constexpr const char* CONST_SON_SANS_SORTIE =
    "Son des verdicts : aucune sortie audio, la station continue sans son";

class TQSoundPlayer : public ISoundPlayer {
 public:
  // The machine's default audio output.
  TQSoundPlayer();
  // The given output; a null device stands for a machine without any.
  explicit TQSoundPlayer(const QAudioDevice& Output);
  ~TQSoundPlayer() override;

  void PlayVerdict(TVerdict Verdict) override;
  // True when nothing can be heard (no output).
  bool Silent() const { return !fGood; }

 private:
  std::unique_ptr<QSoundEffect> fGood;
  std::unique_ptr<QSoundEffect> fBad;
};

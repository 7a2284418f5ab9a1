// The verdict sounds: a player seam (the station plays one tone per product scan verdict),
// a recording player for tests, and the two tones themselves, made here as WAV bytes
// (16-bit mono PCM) so that the project ships its own sounds.
//   SetSoundPlayer(&player);  GetSoundPlayer()->PlayVerdict(TVerdict::Good);
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class TVerdict { Good, Bad };

// Plays the tone of a verdict and returns at once; a new verdict cuts the previous tone.
class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  virtual void PlayVerdict(TVerdict Verdict) = 0;
};

// Plays nothing: the player in use until one is installed.
class TSilentSoundPlayer : public ISoundPlayer {
 public:
  void PlayVerdict(TVerdict) override {}
};

// Records the verdicts instead of playing them (tests).
class TRecordingSoundPlayer : public ISoundPlayer {
 public:
  void PlayVerdict(TVerdict Verdict) override { played.push_back(Verdict); }
  std::vector<TVerdict> played;
};

// The player in use. Never null: a silent one until one is installed.
ISoundPlayer* GetSoundPlayer();
// Installs a player (not owned); null restores the silent one.
void SetSoundPlayer(ISoundPlayer* Player);

// The settings key of section "general" that switches the verdict sounds off.
inline constexpr const char* CONST_SON_VERDICT_KEY = "VerdictSound";
// True when a value of that key switches the sounds off: "0", "off", "non", "no" or
// "false", in any case, spaces around ignored. Anything else, or no value, leaves them on.
bool SoundSwitchedOff(const std::string& Value);

// Sample rate of the tones.
inline constexpr int32_t CONST_TONE_SAMPLE_RATE = 22050;
// The tone of a verdict as a complete WAV file: good, two short rising notes (880 then
// 1320 Hz); bad, two low buzzes (220 Hz with odd harmonics). Each note fades in and out
// over 5 ms so that it does not click.
std::string VerdictToneWav(TVerdict Verdict);

/*
 * Builds the two verdict tones as in-memory WAV files and holds the installed player.
 * VerdictToneWav passes each note to AppendNote, which adds that note's 16-bit samples: a sum of
 * odd harmonics, scaled and faded at both ends. It then writes a 44-byte RIFF header and the
 * samples as little-endian values through PutLe.
 */
#include "lsound_unit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lread_unit.h"

namespace {

// The installed player, not owned; while it is null, GetSoundPlayer hands out its function-local
// silent player instead.
ISoundPlayer* gPlayer = nullptr;

// One note of a tone: a frequency (0 for a silence), a length, and how many odd harmonics
// (1 gives a pure sine, more a buzz).
struct TNote {
  double Frequency;
  double Seconds;
  int OddHarmonics;
};

constexpr double kAmplitude = 0.45;
constexpr double kFadeSeconds = 0.005;

void AppendNote(std::vector<int16_t>& Samples, const TNote& Note) {
  const int n = static_cast<int>(std::lround(Note.Seconds * CONST_TONE_SAMPLE_RATE));
  const int fade = static_cast<int>(kFadeSeconds * CONST_TONE_SAMPLE_RATE);
  double norm = 0;
  // norm is the sum of the harmonic weights 1/k, so dividing by it keeps the peak within ±1; with
  // four harmonics it is 1 + 1/3 + 1/5 + 1/7, about 1.68.
  for (int h = 0; h < Note.OddHarmonics; ++h) norm += 1.0 / (2 * h + 1);
  for (int i = 0; i < n; ++i) {
    double v = 0;
    if (Note.Frequency > 0) {
      const double t = static_cast<double>(i) / CONST_TONE_SAMPLE_RATE;
      for (int h = 0; h < Note.OddHarmonics; ++h) {
        const int k = 2 * h + 1;
        v += std::sin(2 * std::numbers::pi * Note.Frequency * k * t) / k;
      }
      v /= norm;
      // The level ramps linearly over the first and last fade samples (110 at 22050 Hz). A note
      // shorter than two fades never reaches full level, and max keeps the factor from going
      // negative.
      const double edge =
          std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(n - 1 - i) / fade});
      v *= std::max(0.0, edge);
    }
    Samples.push_back(static_cast<int16_t>(std::lround(v * kAmplitude * 32767)));
  }
}

void PutLe(std::string& Out, uint32_t Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i) Out.push_back(static_cast<char>((Value >> (8 * i)) & 0xFF));
}

}  // namespace

ISoundPlayer* GetSoundPlayer() {
  static TSilentSoundPlayer silent;
  return gPlayer ? gPlayer : &silent;
}

void SetSoundPlayer(ISoundPlayer* Player) {
  gPlayer = Player;
}

bool SoundSwitchedOff(const std::string& Value) {
  return !SettingSwitch(Value, true);
}

std::string VerdictToneWav(TVerdict Verdict) {
  std::vector<int16_t> samples;
  if (Verdict == TVerdict::Good) {
    for (const TNote& note : {TNote{880, 0.09, 1}, TNote{0, 0.03, 1}, TNote{1320, 0.14, 1}})
      AppendNote(samples, note);
  } else {
    for (const TNote& note : {TNote{220, 0.14, 4}, TNote{0, 0.06, 1}, TNote{220, 0.14, 4}})
      AppendNote(samples, note);
  }
  // Two bytes per mono sample. 36 + dataBytes is the RIFF size: the whole file less its first 8
  // bytes.
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::string wav;
  wav.reserve(44 + dataBytes);
  wav += "RIFF";
  PutLe(wav, 36 + dataBytes, 4);
  wav += "WAVEfmt ";
  PutLe(wav, 16, 4);  // PCM format chunk
  PutLe(wav, 1, 2);   // PCM
  PutLe(wav, 1, 2);   // mono
  PutLe(wav, CONST_TONE_SAMPLE_RATE, 4);
  PutLe(wav, CONST_TONE_SAMPLE_RATE * 2, 4);  // bytes a second
  PutLe(wav, 2, 2);                           // bytes a frame
  PutLe(wav, 16, 2);                          // bits a sample
  wav += "data";
  PutLe(wav, dataBytes, 4);
  for (int16_t s : samples) PutLe(wav, static_cast<uint16_t>(s), 2);
  return wav;
}

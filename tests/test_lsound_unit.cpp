// The verdict sounds without a sound card: the two tones as WAV files (layout, length,
// pitch, no click at either end), the settings value that switches them off, the seam.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lsound_unit.h"

namespace {

uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

std::vector<int16_t> Samples(const std::string& wav) {
  std::vector<int16_t> out;
  for (size_t i = 44; i + 1 < wav.size(); i += 2)
    out.push_back(static_cast<int16_t>(Le(wav, i, 2)));
  return out;
}

// Sounding stretches (runs of samples above a floor, gaps under 10 ms bridged) and, for
// each, its pitch from the upward zero crossings.
struct TStretch {
  double seconds;
  double hertz;
};
std::vector<TStretch> Stretches(const std::vector<int16_t>& s) {
  std::vector<TStretch> out;
  const size_t bridge = CONST_TONE_SAMPLE_RATE / 100;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::abs(s[i]) < 300) ++i;
    if (i == s.size()) break;
    size_t end = i, quiet = 0;
    while (end < s.size() && quiet < bridge) {
      quiet = std::abs(s[end]) < 300 ? quiet + 1 : 0;
      ++end;
    }
    end -= quiet;
    int crossings = 0;
    for (size_t k = i + 1; k < end; ++k)
      if (s[k - 1] < 0 && s[k] >= 0) ++crossings;
    const double seconds = static_cast<double>(end - i) / CONST_TONE_SAMPLE_RATE;
    out.push_back({seconds, crossings / seconds});
    i = end;
  }
  return out;
}

TEST(VerdictTones, AreCompleteMonoPcmWavFiles) {
  for (TVerdict v : {TVerdict::Good, TVerdict::Bad}) {
    const std::string wav = VerdictToneWav(v);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le(wav, 16, 4), 16u);
    EXPECT_EQ(Le(wav, 20, 2), 1u);  // PCM
    EXPECT_EQ(Le(wav, 22, 2), 1u);  // mono
    EXPECT_EQ(Le(wav, 24, 4), static_cast<uint32_t>(CONST_TONE_SAMPLE_RATE));
    EXPECT_EQ(Le(wav, 28, 4), static_cast<uint32_t>(CONST_TONE_SAMPLE_RATE) * 2);
    EXPECT_EQ(Le(wav, 32, 2), 2u);
    EXPECT_EQ(Le(wav, 34, 2), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(Le(wav, 40, 4), wav.size() - 44);
    // Short: a verdict is heard before the next scan.
    const double seconds = (wav.size() - 44) / 2.0 / CONST_TONE_SAMPLE_RATE;
    EXPECT_GT(seconds, 0.15);
    EXPECT_LT(seconds, 0.5);
  }
}

TEST(VerdictTones, GoodRisesBadBuzzesLow) {
  const std::vector<TStretch> bon = Stretches(Samples(VerdictToneWav(TVerdict::Good)));
  ASSERT_EQ(bon.size(), 2u);
  EXPECT_NEAR(bon[0].hertz, 880, 40);
  EXPECT_NEAR(bon[1].hertz, 1320, 40);

  // The buzz carries harmonics: its pitch is the fundamental, its crossings stay near it.
  const std::vector<TStretch> mauvais = Stretches(Samples(VerdictToneWav(TVerdict::Bad)));
  ASSERT_EQ(mauvais.size(), 2u);
  for (const TStretch& s : mauvais) {
    EXPECT_NEAR(s.hertz, 220, 30);
    EXPECT_GT(s.seconds, 0.1);
  }
  EXPECT_NE(VerdictToneWav(TVerdict::Good), VerdictToneWav(TVerdict::Bad));
}

TEST(VerdictTones, FadeInAndOutWithoutClipping) {
  for (TVerdict v : {TVerdict::Good, TVerdict::Bad}) {
    const std::vector<int16_t> s = Samples(VerdictToneWav(v));
    ASSERT_FALSE(s.empty());
    EXPECT_LT(std::abs(s.front()), 100);
    EXPECT_LT(std::abs(s.back()), 100);
    int peak = 0;
    for (int16_t x : s) peak = std::max(peak, std::abs(static_cast<int>(x)));
    EXPECT_GT(peak, 8000);   // loud enough at a desk
    EXPECT_LT(peak, 32000);  // never clipped
  }
}

TEST(VerdictSoundSetting, OffOnlyForTheWordsThatSaySo) {
  const struct {
    const char* value;
    bool off;
  } cases[] = {{"0", true},     {"off", true},   {"OFF", true},       {" non ", true},
               {"No", true},    {"false", true}, {"\tfalse\r", true}, {"", false},
               {"1", false},    {"on", false},   {"oui", false},      {"00", false},
               {"offf", false}, {"n", false}};
  for (const auto& c : cases) EXPECT_EQ(SoundSwitchedOff(c.value), c.off) << '"' << c.value << '"';
}

TEST(SoundSeam, SilentUntilAPlayerIsInstalled) {
  ASSERT_NE(GetSoundPlayer(), nullptr);
  GetSoundPlayer()->PlayVerdict(TVerdict::Good);  // nothing to hear, nothing to fail
  TRecordingSoundPlayer recording;
  SetSoundPlayer(&recording);
  GetSoundPlayer()->PlayVerdict(TVerdict::Good);
  GetSoundPlayer()->PlayVerdict(TVerdict::Bad);
  SetSoundPlayer(nullptr);
  GetSoundPlayer()->PlayVerdict(TVerdict::Bad);
  EXPECT_EQ(recording.played, (std::vector<TVerdict>{TVerdict::Good, TVerdict::Bad}));
  EXPECT_NE(GetSoundPlayer(), &recording);
}

}  // namespace

#include "qsound_player.h"

#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include "ltrace_unit.h"

namespace {

std::unique_ptr<QSoundEffect> NewEffect(const QAudioDevice& Output, const char* Url) {
  auto effect = std::make_unique<QSoundEffect>(Output);
  effect->setSource(QUrl(QString::fromLatin1(Url)));
  return effect;
}

}  // namespace

TQSoundPlayer::TQSoundPlayer() : TQSoundPlayer(QMediaDevices::defaultAudioOutput()) {}

TQSoundPlayer::TQSoundPlayer(const QAudioDevice& Output) {
  if (Output.isNull()) {
    M->Mess(CONST_SON_SANS_SORTIE);
    return;
  }
  fGood = NewEffect(Output, CONST_SON_BON_URL);
  fBad = NewEffect(Output, CONST_SON_MAUVAIS_URL);
}

TQSoundPlayer::~TQSoundPlayer() = default;

void TQSoundPlayer::PlayVerdict(TVerdict Verdict) {
  if (Silent()) return;
  QSoundEffect* play = Verdict == TVerdict::Good ? fGood.get() : fBad.get();
  QSoundEffect* other = Verdict == TVerdict::Good ? fBad.get() : fGood.get();
  other->stop();
  play->stop();
  play->play();
}

// The Qt verdict player: the project's tones are built into the program, and a machine
// without audio output gets one trace line and silence.
#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QFile>
#include <QUrl>

#include "lsound_unit.h"
#include "ltrace_unit.h"
#include "qsound_player.h"
#include "qt_test_main.h"

namespace {

QByteArray Resource(const char* Url) {
  QFile f(QUrl(QString::fromLatin1(Url)).toString(QUrl::RemoveScheme).prepend(':'));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(QSoundPlayer, TheBuiltInTonesAreTheProjectsOwn) {
  const std::string bon = VerdictToneWav(TVerdict::Good);
  const std::string mauvais = VerdictToneWav(TVerdict::Bad);
  EXPECT_EQ(Resource(CONST_SON_BON_URL),
            QByteArray(bon.data(), static_cast<qsizetype>(bon.size())));
  EXPECT_EQ(Resource(CONST_SON_MAUVAIS_URL),
            QByteArray(mauvais.data(), static_cast<qsizetype>(mauvais.size())));
}

TEST(QSoundPlayer, WithoutAudioOutputTracesOnceAndStaysSilent) {
  TMemoryTraceView trace;
  Trace_Form = &trace;
  {
    TQSoundPlayer player{QAudioDevice()};
    EXPECT_TRUE(player.Silent());
    for (int i = 0; i < 3; ++i) {
      player.PlayVerdict(TVerdict::Good);
      player.PlayVerdict(TVerdict::Bad);
    }
  }
  Trace_Form = nullptr;
  EXPECT_EQ(trace.lines, std::vector<std::string>{CONST_SON_SANS_SORTIE});
}

}  // namespace

TAVELO_QT_TEST_MAIN()

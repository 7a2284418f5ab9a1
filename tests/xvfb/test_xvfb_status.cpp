// The servers' states on a real X display (Xvfb, Qt's xcb platform) against the reference back
// office: each state in words on its colour in the band under the possible-articles grid, as
// the links find them (a port that never answers, the back office stopped and started again); and,
// while the article list has not come, the large notice naming the articles server's state over the
// red window. Screenshots are written to the working directory.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <iostream>
#include <memory>
#include <string>

#include "e2e_station.h"
#include "lcommunicator_commands.h"
#include "qserver_status_panel.h"
#include "qtimer_adapter.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"
#include "xvfb_main.h"
#include "xvfb_pixels.h"
#include "xvfb_station.h"

namespace {

const char* const kArticles = "3295450;PARACETAMOL ARROW 1G CPR B/8;3400932954506\n";
const char* const kInvoices =
    "FA37160;01/02/2024;CL00251;PHARMACIE DE LA MAIRIE;15\n"
    "+3295450;7;2.10;0.020\n";

using e2e::WaitFor;
using xvfb::OnScreen;
using xvfb::SaveShot;
using xvfb::Screen;
using xvfb::Share;
using xvfb::StateRgb;

class StatusOnXvfb : public xvfb::TStationOnXvfb {
 protected:
  void SetUp() override {
    UseSeams(&box, false);
    StartBackOffice({kArticles, kInvoices, "FA37160\n", ""});
  }

  void StartStation() { OpenWindows({.fullScreen = true}); }

  // Every server label shows its state in words and, on screen, on its colour.
  void ExpectOnScreen(TServerState Articles, TServerState Gestion, TServerState Compta,
                      const QString& Shot) {
    const TServerState want[] = {Articles, Gestion, Compta};
    QImage shot;
    const bool seen = WaitFor(
        [&] {
          shot = Screen();
          for (int i = 0; i < CONST_NB_SERVEURS; ++i)
            if (Share(shot,
                      OnScreen(form->ServerStatus_Panel->ServerLabel(static_cast<TServer>(i))),
                      StateRgb(want[i])) < 0.5)
              return false;
          return true;
        },
        5000);
    SaveShot(shot, Shot);
    for (int i = 0; i < CONST_NB_SERVEURS; ++i) {
      const TServer s = static_cast<TServer>(i);
      QLabel* label = form->ServerStatus_Panel->ServerLabel(s);
      EXPECT_TRUE(label->isVisible()) << ServerName(s);
      // The state, then the reports waiting for confirmation when some wait.
      const std::string text = label->text().toStdString();
      const std::string state = std::string(ServerName(s)) + "\n" + ServerStateText(want[i]);
      EXPECT_EQ(text.substr(0, text.find('\n', state.size())), state);
      if (text.size() > state.size()) {
        EXPECT_NE(text.find(" en attente depuis ", state.size()), std::string::npos) << text;
      }
      EXPECT_GE(Share(shot, OnScreen(label), StateRgb(want[i])), 0.5) << ServerName(s);
      // The words are drawn too: some pixels are not the colour.
      EXPECT_LT(Share(shot, OnScreen(label), StateRgb(want[i])), 0.98) << ServerName(s);
    }
    EXPECT_TRUE(seen) << Shot.toStdString();
  }

  TRecordingMessageBox box;
};

TEST_F(StatusOnXvfb, EachStateInWordsOnItsColourAsTheLinksFindIt) {
  // The accounting server's port is held by a socket that never answers: silent.
  QUdpSocket mute;
  ASSERT_TRUE(mute.bind(QHostAddress::LocalHost, 0));
  const uint16_t compta = bo.compta;
  bo.compta = mute.localPort();
  e2e::WriteStationSettings(bo);
  bo.compta = compta;
  StartStation();
  ASSERT_TRUE(WaitFor([&] { return !form->IsFormColorRed(); })) << bo.Output();
  ExpectOnScreen(TServerState::Answering, TServerState::Answering, TServerState::Silent,
                 "status-answering-silent.png");
  // Clear of every other control, and never the keyboard's.
  for (QWidget* w : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w == form->ServerStatus_Panel || !w->isVisible()) continue;
    EXPECT_FALSE(w->geometry().intersects(form->ServerStatus_Panel->geometry()))
        << w->objectName().toStdString();
  }
  EXPECT_EQ(form->ServerStatus_Panel->focusPolicy(), Qt::NoFocus);

  // The back office stops; the next scan's report finds its port closed: refused.
  const uint16_t articles = bo.articles, gestion = bo.gestion;
  ASSERT_EQ(bo.Stop(), 0);
  form->BarCode_Edit->setText(",3400932954506");
  char key = 13;
  form->BarCode_EditKeyPress(form->BarCode_Edit, key);
  ExpectOnScreen(TServerState::Refused, TServerState::Answering, TServerState::Silent,
                 "status-refused-answering-silent.png");

  // Back on the same ports: the articles server is asked again and answers.
  ASSERT_TRUE(bo.Start(tmp.filePath("bo"),
                       {"--bind", "127.0.0.1", "--samples", tmp.filePath("samples"),
                        "--articles-port", QString::number(articles), "--gestion-port",
                        QString::number(gestion), "--compta-port", QString::number(compta)}))
      << bo.Output();
  ASSERT_TRUE(
      WaitFor([&] { return ArticlesComm->ServerState() == TServerState::Answering; }, 90000));
  ExpectOnScreen(TServerState::Answering, TServerState::Answering, TServerState::Silent,
                 "status-answering-again.png");
  // The scan's reports made while it was away are confirmed: no line of waiting reports left.
  QLabel* band = form->ServerStatus_Panel->ServerLabel(TServer::Articles);
  EXPECT_TRUE(WaitFor([&] { return band->text().count('\n') == 1; }, 30000))
      << band->text().toStdString();
}

TEST_F(StatusOnXvfb, NoticeOverTheRedWindowUntilTheArticleListComes) {
  // The articles server's port is held by a socket that never answers.
  QUdpSocket mute;
  ASSERT_TRUE(mute.bind(QHostAddress::LocalHost, 0));
  const std::string ini =
      "[general]\nArticlesServerIP=127.0.0.1\nArticlesServerPort=" +
      std::to_string(mute.localPort()) +
      "\nGestionServerIP=127.0.0.1\nGestionServerPort=" + std::to_string(bo.gestion) +
      "\nComptaServerIP=127.0.0.1\nComptaServerPort=" + std::to_string(bo.compta) + "\n";
  e2e::WriteFile("Data/Parametres.ini", ini);
  StartStation();
  TQArticlesWaitNotice* notice = form->ArticlesWait_Label;
  ASSERT_TRUE(WaitFor([&] { return notice->isVisible(); }, 3000));
  EXPECT_TRUE(form->IsFormColorRed());
  EXPECT_TRUE(notice->text().startsWith("Liste des articles pas encore reçue\nserveur articles : "))
      << notice->text().toStdString();
  EXPECT_TRUE(notice->text().endsWith(ServerStateText(ArticlesComm->ServerState())));
  EXPECT_GT(QFontMetrics(notice->font()).height(),
            2 * QFontMetrics(form->BarCode_Edit->font()).height());
  QImage shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        shot = Screen();
        return Share(shot, OnScreen(notice), qRgb(255, 255, 255)) > 0.5 &&
               Share(shot, OnScreen(form.get()), qRgb(255, 0, 0)) > 0.1;
      },
      5000));
  SaveShot(shot, "status-waiting-for-articles.png");
  EXPECT_LT(Share(shot, OnScreen(notice), qRgb(255, 255, 255)), 0.98) << "the words are drawn";
  EXPECT_EQ(notice->focusPolicy(), Qt::NoFocus);

  // Its request unanswered, the articles server turns silent, and the notice says so.
  ASSERT_TRUE(WaitFor([&] { return ArticlesComm->ServerState() == TServerState::Silent; }, 10000));
  EXPECT_TRUE(notice->text().endsWith("serveur articles : muet")) << notice->text().toStdString();
  ExpectOnScreen(TServerState::Silent, TServerState::Answering, TServerState::Answering,
                 "status-articles-silent.png");

  // The list comes: the notice goes, the window turns usable.
  OnReceiveArticles(CMD_GRILLEARTICLESTAVELO, "3295450;PARACETAMOL ARROW 1G CPR B/8;3400932954506");
  EXPECT_FALSE(notice->isVisible());
  EXPECT_FALSE(form->IsFormColorRed());
}

}  // namespace

int main(int argc, char** argv) {
  return RunTestsOnXvfb(argc, argv, "test_xvfb_status");
}

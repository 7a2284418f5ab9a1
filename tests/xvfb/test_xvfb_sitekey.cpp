// The site key end to end: the station window on a real X display (Xvfb, xcb) against the back
// office program started with --key-file. A reply forged in the gestion server's name (sent
// from the very address and port the station talks to, through a proxy that sits there) never
// reaches the followed invoices; a key rotation loses no report: a station left on the old key
// shows "clé refusée" on the band, keeps its reports, and every one is stored once it has the
// new key. Screenshots are written to the working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "e2e_station.h"
#include "lcommunicator_commands.h"
#include "lsite_key_unit.h"
#include "qserver_status_panel.h"
#include "qtimer_adapter.h"
#include "qtrace_form.h"
#include "tavelo_unit.h"
#include "udp_proxy.h"
#include "xvfb_main.h"
#include "xvfb_pixels.h"
#include "xvfb_station.h"

namespace {

const char* const kArticles =
    "3295450;PARACETAMOL ARROW 1G CPR B/8;3400932954506\n"
    "3274241;AMOXICILLINE BIOGARAN 500MG GELU B/12;3400932742417\n"
    "3226880;IBUPROFENE MYLAN 400MG CPR PELL B/30;3400932268801\n";
const char* const kInvoices =
    "FA37160;01/02/2024;CL00251;PHARMACIE DE LA MAIRIE;15\n"
    "+3295450;7;2.10;0.020\n"
    "+3274241;3;4.50;0.030\n";
const char* const kPlainScans[] = {"3400932954506", "3400932742417", "3400932268801"};

using e2e::WaitFor;
using xvfb::OnScreen;
using xvfb::Screen;
using xvfb::Share;

int64_t WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// "AAAA-MM-JJ" of the UTC day after today.
std::string TomorrowUtc() {
  const std::time_t t = static_cast<std::time_t>(WallMs() / 1000 + 86400);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

TSiteKey NewKey(const std::string& Until = "") {
  TSiteKey k;
  EXPECT_TRUE(MakeSiteKey(NewSiteKeyBytes(), Until, k));
  return k;
}

// Writes a key file of Keys at Path with Mode.
void WriteKeys(const std::string& Path, const std::vector<TSiteKey>& Keys, mode_t Mode) {
  TSiteKeys file;
  file.Keys() = Keys;
  e2e::WriteFile(QString::fromStdString(Path), file.Format());
  ::chmod(Path.c_str(), Mode);
}

class SiteKeyOnXvfb : public xvfb::TStationOnXvfb {
 protected:
  void SetUp() override {
    UseSeams(&box, false);
    ASSERT_TRUE(tmp.isValid());
    samples = e2e::WriteSamples(tmp, {kArticles, kInvoices, "", ""});
    // A fresh desk in this working directory: no journal, outbox nor epoch of another case.
    for (const QString& f : QDir(".").entryList(
             {"outbox-*.txt", "journal-*.txt", "auth-epoch.txt", "station-*.txt"}, QDir::Files))
      QFile::remove(f);
    e2e::CopyReferenceTables();
  }
  void TearDown() override {
    CloseWindows();
    if (proxy) proxy->Stop();
    xvfb::TStationOnXvfb::TearDown();
  }

  // The back office with these keys; on the ports it had when Again.
  bool StartBackOffice(const std::vector<TSiteKey>& Keys, bool Again = false) {
    const std::string file = tmp.filePath("bo-site.key").toStdString();
    WriteKeys(file, Keys, 0600);
    QStringList args{"--bind", "127.0.0.1",  "--samples",
                     samples,  "--key-file", QString::fromStdString(file)};
    if (Again)
      args += {"--articles-port",         QString::number(ports[0]), "--gestion-port",
               QString::number(ports[1]), "--compta-port",           QString::number(ports[2])};
    if (bo.Running()) bo.Stop();
    if (!bo.Start(tmp.filePath("bo"), args)) return false;
    ports = {bo.articles, bo.gestion, bo.compta};
    return true;
  }

  // ./Data/Parametres.ini: the three servers (gestion through Gestion when not 0) and the key.
  void WriteSettings(const std::vector<TSiteKey>& StationKeys, uint16_t Gestion = 0) {
    const std::string key = tmp.filePath("station-site.key").toStdString();
    WriteKeys(key, StationKeys, 0640);
    e2e::WriteFile(
        "Data/Parametres.ini",
        "[general]\nArticlesServerIP=127.0.0.1\nArticlesServerPort=" + std::to_string(ports[0]) +
            "\nGestionServerIP=127.0.0.1\nGestionServerPort=" +
            std::to_string(Gestion ? Gestion : ports[1]) +
            "\nComptaServerIP=127.0.0.1\nComptaServerPort=" + std::to_string(ports[2]) +
            "\nCleSite=" + key + "\n");
  }

  void StartStation() { OpenWindows({.fullScreen = true}); }
  // The station closed as at the end of a day (its outbox and journal stay in the directory).
  void StopStation() { CloseWindows(); }

  // A scan as the entry field ends it (the keys themselves are the other tests' matter).
  void Scan(const std::string& Text) {
    form->BarCode_Edit->setText(QString::fromStdString(Text));
    char key = 13;
    form->BarCode_EditKeyPress(form->BarCode_Edit, key);
  }
  int StoredScans() const { return bo.Rows("article_scans"); }
  // Scans Count plain barcodes and waits for the desk to journal them.
  void ScanPlain(int Count) {
    for (int i = 0; i < Count; ++i) Scan(kPlainScans[i % std::size(kPlainScans)]);
    scans += Count;
  }

  std::string Log() {
    std::string out = "--- back office ---\n" + bo.Output();
    if (trace)
      for (const std::string& l : trace->Lines()) out += l + "\n";
    return out;
  }

  TRecordingMessageBox box;
  QString samples;
  std::vector<uint16_t> ports{0, 0, 0};
  // What the proxy saw (its thread writes, under m): the inner text of the last INFOFACTURE
  // request, and the datagrams delivered to the station. Declared before the proxy, which
  // stops first.
  std::mutex m;
  std::string lastRequest;
  std::vector<std::string> genuine;
  std::unique_ptr<TUdpFaultProxy> proxy;
  int scans = 0;  // scans made, each a counted report
};

// A forged INFOFACTURE reply from the gestion server's address and port, in each form a
// forger can make without the key, while the station awaits that very invoice: never shown.
TEST_F(SiteKeyOnXvfb, AForgedReplyInTheServersNameNeverReachesTheScreen) {
  const TSiteKey key = NewKey();
  ASSERT_TRUE(StartBackOffice({key})) << Log();
  // The proxy sits at the address the station knows as its gestion server; the forger sends
  // from there. It also shows what travels: the request's Id, in clear.
  TUdpFaultProxy::TOptions o;
  o.ServerPort = ports[1];
  o.OnDatagram = [this](int Dir, bool Delivered, const std::string& Data) {
    std::lock_guard<std::mutex> lock(m);
    const size_t at = Data.find("INFOFACTURE");
    if (Dir == 0 && !Delivered && at != std::string::npos) lastRequest = Data.substr(at);
    if (Dir == 1 && Delivered) genuine.push_back(Data);  // what reached the station
  };
  proxy = std::make_unique<TUdpFaultProxy>();
  std::string error;
  ASSERT_TRUE(proxy->Start(o, error)) << error;
  WriteSettings({key}, proxy->Port());
  StartStation();
  ASSERT_TRUE(WaitFor([&] { return !form->IsFormColorRed(); }, 20000)) << Log();
  ASSERT_TRUE(WaitFor([&] { return GestionComm->Extended(); }, 20000)) << Log();

  // The genuine replies are held back from now on: the forgeries come first.
  TUdpFaults none, all;
  all.Drop = 1.0;
  proxy->SetFaults(none, all);
  Scan("FA37160");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return !lastRequest.empty();
  })) << Log();
  std::string id;
  {
    std::lock_guard<std::mutex> lock(m);
    id = lastRequest.substr(0, lastRequest.find(';'));
  }
  const std::string forgedInvoice =
      "FA37160;01/02/2024;CL00666;PHARMACIE PIRATE;0;3295450;PARACETAMOL ARROW 1G CPR B/8;99;"
      "2.10;0.020";
  const std::string inner = id + ";" + forgedInvoice;
  TSiteKeys wrongKeys, rightKeys;
  wrongKeys.Keys() = {NewKey()};
  rightKeys.Keys() = {key};
  std::string captured;
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_FALSE(genuine.empty());
    captured = genuine.back();  // a sealed datagram the station had: a replay
  }
  const std::string forgeries[] = {
      inner,                                    // the plain envelope
      "TAVELOAUTH1;b;" + key.Id + ";" + inner,  // a seal without its fields
      SealDatagram(wrongKeys.Keys()[0], TAuthRole::BackOffice, "f0f0f0f0f0f0f0f0", 9, 1, inner),
      SealDatagram(key, TAuthRole::Station, "f0f0f0f0f0f0f0f0", 9, 1, inner),  // a desk's
      captured,
  };
  const int64_t before = GestionComm->AuthDropped();
  int64_t sent = 0;
  for (const std::string& f : forgeries) {
    ASSERT_TRUE(proxy->InjectToClient(f));
    ++sent;
    auto shown = [&] { return form->FollowedFactures_Memo->toPlainText().contains("PIRATE"); };
    WaitFor([&] { return GestionComm->AuthDropped() == before + sent || shown(); }, 5000);
    ASSERT_FALSE(shown()) << "a forgery reached the screen: " << f.substr(0, 60);
    ASSERT_EQ(GestionComm->AuthDropped(), before + sent)
        << "the forgery did not reach the link: " << f.substr(0, 60) << "\n"
        << Log();
  }
  // Nothing of it on screen: the invoice still awaits its reply.
  EXPECT_EQ(form->MemoLines(), std::vector<std::string>{"FA37160  (en attente)"});
  EXPECT_EQ(form->FollowedFactures->GetCount(), 0);
  EXPECT_EQ(form->FollowedFactures_Memo->toPlainText().indexOf("PIRATE"), -1);
  EXPECT_EQ(GestionComm->ServerState(), TServerState::Answering);
  xvfb::Screen().save(QDir::current().filePath("sitekey-forged-reply-refused.png"));

  // The genuine reply goes through again: the invoice is followed with its real client.
  proxy->SetFaults(none, none);
  ASSERT_TRUE(WaitFor(
      [&] {
        return form->MemoLines() == std::vector<std::string>{"FA37160  PHARMACIE DE LA MAIRIE"};
      },
      20000))
      << Log();
}

// A key rotation: no report lost, each stored once.
TEST_F(SiteKeyOnXvfb, AKeyRotationLosesNoReport) {
  const TSiteKey k1 = NewKey(), k2 = NewKey();
  TSiteKey k1Until;
  ASSERT_TRUE(MakeSiteKey(k1.Bytes, TomorrowUtc(), k1Until));

  // Everyone on K1.
  ASSERT_TRUE(StartBackOffice({k1})) << Log();
  WriteSettings({k1});
  StartStation();
  ASSERT_TRUE(WaitFor([&] { return !form->IsFormColorRed(); }, 20000)) << Log();
  ScanPlain(2);
  ASSERT_TRUE(WaitFor([&] { return StoredScans() == scans; }, 20000)) << Log();

  // The back office takes K2 and keeps K1 until tomorrow: the desk still on K1 is answered.
  ASSERT_TRUE(StartBackOffice({k2, k1Until}, true)) << Log();
  ScanPlain(2);
  ASSERT_TRUE(WaitFor([&] { return StoredScans() == scans; }, 30000)) << Log();
  // The desk gets the new file and starts again: it seals with K2.
  StopStation();
  WriteSettings({k2});
  StartStation();
  ASSERT_TRUE(WaitFor([&] { return !form->IsFormColorRed(); }, 20000)) << Log();
  ScanPlain(2);
  ASSERT_TRUE(WaitFor([&] { return StoredScans() == scans; }, 20000)) << Log();

  // A desk forgotten on K1 (started again with its old file) works while K1 is accepted...
  StopStation();
  WriteSettings({k1});
  StartStation();
  ASSERT_TRUE(WaitFor([&] { return !form->IsFormColorRed(); }, 20000)) << Log();
  // ... and K1 is dropped on the back office: the desk is refused and keeps its reports (those
  // three, and any of its last run whose confirmation it had not written yet).
  ASSERT_TRUE(StartBackOffice({k2}, true)) << Log();
  const int storedBefore = StoredScans();
  ScanPlain(3);
  QImage shot;
  const QLabel* articles = form->ServerStatus_Panel->ServerLabel(TServer::Articles);
  const bool seen = WaitFor(
      [&] {
        if (form->ServerStatus.State(TServer::Articles) != TServerState::KeyRefused ||
            form->ServerStatus.Waiting(TServer::Articles) < 3)
          return false;
        shot = Screen();
        return Share(shot, OnScreen(articles), xvfb::StateRgb(TServerState::KeyRefused)) > 0.5;
      },
      20000);
  ASSERT_TRUE(seen) << ServerStateText(form->ServerStatus.State(TServer::Articles)) << " "
                    << form->ServerStatus.Waiting(TServer::Articles) << " colour share "
                    << Share(Screen(), OnScreen(articles), xvfb::StateRgb(TServerState::KeyRefused))
                    << "\n"
                    << Log();
  // The other servers are asked too (their probes) and refuse it as well.
  WaitFor(
      [&] {
        return form->ServerStatus.State(TServer::Gestion) == TServerState::KeyRefused &&
               form->ServerStatus.State(TServer::Compta) == TServerState::KeyRefused;
      },
      8000);
  shot = Screen();
  xvfb::SaveShot(shot, "sitekey-band-key-refused.png");
  const std::string text = articles->text().toStdString();
  EXPECT_EQ(text.rfind("articles\nclé refusée", 0), 0u) << text;
  EXPECT_NE(text.find(" en attente depuis"), std::string::npos) << text;
  EXPECT_EQ(StoredScans(), storedBefore) << "nothing recorded from a refused key";
  for (const std::string& t : box.texts)
    EXPECT_EQ(t.find("Clé du site"), std::string::npos) << "no fault of the desk's file: " << t;

  // The desk gets K2: every report kept is stored, once.
  StopStation();
  WriteSettings({k2});
  StartStation();
  ASSERT_TRUE(WaitFor([&] { return StoredScans() == scans; }, 30000)) << Log();
  ASSERT_TRUE(WaitFor([&] { return form->ServerStatus.Waiting(TServer::Articles) == 0; }, 10000));
  EXPECT_EQ(StoredScans(), scans);
  EXPECT_EQ(bo.QueryColumn("SELECT COUNT(*) FROM article_scans"),
            std::vector<std::string>{std::to_string(scans)});
  EXPECT_EQ(form->ServerStatus.State(TServer::Articles), TServerState::Answering);
}

}  // namespace

int main(int argc, char** argv) {
  return RunTestsOnXvfb(argc, argv, "test_xvfb_sitekey");
}

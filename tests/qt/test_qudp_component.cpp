// UDP component and timer adapter on loopback: the configured peer is heard, strangers are not.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>
#include <functional>
#include <string>
#include <vector>

#include "lcommunicator_commands.h"
#include "lcommunicator_unit.h"
#include "ltrace_unit.h"
#include "qt_test_main.h"
#include "qtimer_adapter.h"
#include "qudp_component.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void Settle(int ms = 100) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class QUdpComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Trace_Form = &trace;
    SetMessageBox(&box);
    ASSERT_TRUE(server.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(comp.Connect("127.0.0.1", server.localPort()));
    comp.OnReceive = [this](IUdpComponent* s) { received.push_back(s->GetMessage()); };
  }
  void TearDown() override {
    Trace_Form = nullptr;
    SetMessageBox(nullptr);
  }
  void ServerSend(QUdpSocket& from, const std::string& text) {
    from.writeDatagram(text.data(), static_cast<qint64>(text.size()), QHostAddress::LocalHost,
                       comp.LocalPort());
  }
  std::vector<std::string> ServerReceived() {
    std::vector<std::string> out;
    while (server.hasPendingDatagrams()) {
      const QByteArray d = server.receiveDatagram().data();
      out.emplace_back(d.constData(), static_cast<size_t>(d.size()));
    }
    return out;
  }

  TMemoryTraceView trace;
  TRecordingMessageBox box;
  QUdpSocket server;
  TQUdpComponent comp;
  std::vector<std::string> received;
};

TEST_F(QUdpComponentTest, ConnectsWithLargeReceiveBufferAndReportsIt) {
  EXPECT_TRUE(comp.Connected());
  EXPECT_NE(comp.LocalPort(), 0);
  EXPECT_GT(comp.ReceiveBufferSize(), 0);
  bool reported = false;
  for (const std::string& l : trace.lines)
    if (l.find("tampon de reception " + std::to_string(comp.ReceiveBufferSize())) !=
        std::string::npos)
      reported = true;
  EXPECT_TRUE(reported);
  EXPECT_FALSE(comp.Connect("", 4000));
  EXPECT_FALSE(comp.Connected());
  EXPECT_EQ(comp.SendMessage("X;y"), 0) << "not connected: refused";
  EXPECT_TRUE(comp.Connect("localhost", server.localPort()));
  EXPECT_TRUE(comp.Connected());
}

TEST_F(QUdpComponentTest, SendsToTheServerAndHearsOnlyIt) {
  ASSERT_EQ(comp.SendMessage("X;abc"), 5);
  ASSERT_TRUE(WaitFor([&] { return server.hasPendingDatagrams(); }));
  const QNetworkDatagram d = server.receiveDatagram();
  EXPECT_EQ(d.data().toStdString(), "X;abc");
  EXPECT_EQ(d.senderPort(), comp.LocalPort());

  QUdpSocket stranger;
  ASSERT_TRUE(stranger.bind(QHostAddress::LocalHost, 0));
  ServerSend(stranger, "S;from a stranger");
  ServerSend(server, "R;1");
  ServerSend(server, "R;2");
  ASSERT_TRUE(WaitFor([&] { return received.size() >= 2; }));
  Settle();
  EXPECT_EQ(received, (std::vector<std::string>{"R;1", "R;2"}));
  EXPECT_EQ(comp.Discarded(), 1);
  EXPECT_EQ(comp.GetMessage(), "") << "nothing left waiting";
}

// The link over the real socket and Qt timers: a request leaves on a send tick, a reply in parts
// comes back whole.
TEST_F(QUdpComponentTest, LinkRoundTripOverLoopback) {
  std::vector<std::pair<std::string, std::string>> replies;
  TClientCommunicator link(
      &comp, "127.0.0.1", server.localPort(),
      [&](const std::string& id, const std::string& msg) { replies.emplace_back(id, msg); }, "",
      QTimerFactory());
  link.SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
  std::vector<std::string> got;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& s : ServerReceived()) got.push_back(s);
    return !got.empty();
  }));
  EXPECT_EQ(got, std::vector<std::string>{"GRILLEARTICLESTAVELO;"});

  std::string payload(3 * CONST_MESSAGE_MAX_SIZE + 17, 'x');
  for (size_t i = 0; i < payload.size(); i += 997) payload[i] = ';';
  for (const std::string& part : EnvelopeDatagrams(CMD_GRILLEARTICLESTAVELO, payload))
    ServerSend(server, part);
  ASSERT_TRUE(WaitFor([&] { return !replies.empty(); }));
  EXPECT_EQ(replies[0].first, CMD_GRILLEARTICLESTAVELO);
  EXPECT_TRUE(replies[0].second == payload);
  EXPECT_EQ(link.RequestTimes().size(), 1u);
  EXPECT_TRUE(box.texts.empty());
}

TEST(QTimerAdapter, TicksOnlyWhileEnabledWithAHandler) {
  TQTimerAdapter t;
  EXPECT_EQ(t.Interval(), 1000);
  EXPECT_TRUE(t.Enabled());
  int ticks = 0;
  t.SetInterval(5);
  t.SetOnTimer([&](ITimer* sender) {
    EXPECT_EQ(sender, &t);
    ++ticks;
  });
  ASSERT_TRUE(WaitFor([&] { return ticks >= 3; }));
  t.SetEnabled(false);
  const int stopped = ticks;
  Settle(50);
  EXPECT_EQ(ticks, stopped);
}

}  // namespace

TAVELO_QT_TEST_MAIN()

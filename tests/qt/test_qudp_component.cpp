// UDP component and timer adapter on loopback: the configured peer is heard, strangers are not.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lcommunicator_commands.h"
#include "lcommunicator_unit.h"
#include "ltrace_unit.h"
#include "qmessagebox_box.h"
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

using Replies = std::vector<std::pair<std::string, std::string>>;

// Answers each request the server hears with Reply(request), from the event loop.
struct TAnsweringServer {
  TAnsweringServer(QUdpSocket& Server, std::function<std::string(const std::string&)> Reply)
      : server(Server), reply(std::move(Reply)) {
    QObject::connect(&server, &QUdpSocket::readyRead, [this] {
      while (server.hasPendingDatagrams()) {
        const QNetworkDatagram d = server.receiveDatagram();
        const std::string r = reply(d.data().toStdString());
        if (!r.empty())
          server.writeDatagram(r.data(), static_cast<qint64>(r.size()), d.senderAddress(),
                               static_cast<quint16>(d.senderPort()));
      }
    });
  }
  ~TAnsweringServer() { server.disconnect(); }
  QUdpSocket& server;
  std::function<std::string(const std::string&)> reply;
};

// A reply handler that opens the station's box (it returns at once and stays on screen; a
// modal one would run a nested event loop): the requests asked behind it are answered, and
// every reply is delivered once, in order.
TEST_F(QUdpComponentTest, RepliesArrivingWhileAHandlerShowsABoxAreAllDelivered) {
  TQtMessageBox realBox;
  SetMessageBox(&realBox);
  // Closes whatever modal box is open, once it has been open a while.
  QTimer closer;
  QElapsedTimer open;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      open.invalidate();
      return;
    }
    if (!open.isValid()) open.start();
    if (open.elapsed() >= 1000) modal->close();
  });
  closer.start();
  Replies replies;
  int boxes = 0;
  TAnsweringServer answering(server, [](const std::string& r) { return r + ";texte"; });
  TClientCommunicator link(
      &comp, "127.0.0.1", server.localPort(),
      [&](const std::string& id, const std::string& msg) {
        replies.emplace_back(id, msg);
        if (msg == "FA00001;texte") {
          ++boxes;
          M->Error("TFacture : facture rejetee");
        }
      },
      "", QTimerFactory());
  for (const char* n : {"FA00001", "FA00002", "FA00003"})
    link.SendWithLengthManagement(n, CMD_INFOFACTURE);
  ASSERT_TRUE(WaitFor([&] { return replies.size() >= 3; }, 5000));
  Settle(300);
  EXPECT_EQ(replies, (Replies{{CMD_INFOFACTURE, "FA00001;texte"},
                              {CMD_INFOFACTURE, "FA00002;texte"},
                              {CMD_INFOFACTURE, "FA00003;texte"}}));
  EXPECT_EQ(boxes, 1);
  SetMessageBox(&box);
}

// A window busy for longer than the wait for a reply still joins the parts that arrived
// meanwhile.
TEST_F(QUdpComponentTest, PartsThatArrivedWhileTheWindowWasBusyStillJoin) {
  Replies replies;
  TClientCommunicator link(
      &comp, "127.0.0.1", server.localPort(),
      [&](const std::string& id, const std::string& msg) { replies.emplace_back(id, msg); }, "",
      QTimerFactory());
  link.SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
  ASSERT_TRUE(WaitFor([&] { return !ServerReceived().empty(); }));
  const std::string payload(2 * CONST_MESSAGE_MAX_SIZE + 10, 'p');
  const std::vector<std::string> parts = EnvelopeDatagrams(CMD_GRILLEARTICLESTAVELO, payload);
  ASSERT_EQ(parts.size(), 3u);
  ServerSend(server, parts[0]);
  ASSERT_TRUE(WaitFor([&] {
    const TEnvelopeReassembly* r = link.Reassembly(CMD_GRILLEARTICLESTAVELO);
    return r && r->Pending();
  }));
  ServerSend(server, parts[1]);
  ServerSend(server, parts[2]);
  // The window is busy (a long load) while the last parts wait in the socket.
  std::this_thread::sleep_for(std::chrono::milliseconds(CONST_REPLY_WAIT_MS + 500));
  ASSERT_TRUE(WaitFor([&] { return !replies.empty(); }, 1000)) << "the reply was lost";
  EXPECT_EQ(replies, (Replies{{CMD_GRILLEARTICLESTAVELO, payload}}));
  EXPECT_FALSE(link.Awaits(CMD_GRILLEARTICLESTAVELO));
}

// Nothing listens on the server's port: the system's report makes the server refused, the
// request is asked again, and once a server listens there its reply makes it answering.
TEST_F(QUdpComponentTest, AServerNotListeningIsRefusedThenAnswering) {
  QUdpSocket probe;
  ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
  const quint16 port = probe.localPort();
  probe.close();  // nothing listens there now
  TQUdpComponent udp;
  std::vector<TServerState> states;
  Replies replies;
  TClientCommunicator link(
      &udp, "127.0.0.1", port,
      [&](const std::string& id, const std::string& msg) { replies.emplace_back(id, msg); }, "",
      QTimerFactory());
  link.OnServerStateChange = [&](TServerState s) { states.push_back(s); };
  link.SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
  ASSERT_TRUE(WaitFor([&] { return link.ServerState() == TServerState::Refused; }, 3000));
  QUdpSocket late;
  ASSERT_TRUE(late.bind(QHostAddress::LocalHost, port));
  TAnsweringServer answering(late, [](const std::string& r) { return r + "liste"; });
  ASSERT_TRUE(WaitFor([&] { return !replies.empty(); }, 8000)) << "asked again";
  EXPECT_EQ(replies, (Replies{{CMD_GRILLEARTICLESTAVELO, "liste"}}));
  EXPECT_EQ(states, (std::vector<TServerState>{TServerState::Refused, TServerState::Answering}));
  EXPECT_TRUE(box.texts.empty()) << "a refusal is no send failure";
}

// With the receive buffer a stock kernel grants, a long list sent at once overflows the socket
// and parts are lost; the list is asked again (each sending losing other parts: here the server
// starts each one further on), and the parts kept from each sending make it whole.
TEST_F(QUdpComponentTest, AListLostToAStockReceiveBufferIsAskedAgainAndArrives) {
  TQUdpComponent udp;
  udp.SetReceiveBufferAsked(212992);
  std::string payload(60 * CONST_MESSAGE_MAX_SIZE + 3, 'l');
  for (size_t i = 0; i < payload.size(); i += 7919) payload[i] = static_cast<char>('a' + i % 26);
  const std::vector<std::string> parts = EnvelopeDatagrams(CMD_GRILLEARTICLESTAVELO, payload);
  int asked = 0;
  QObject::connect(&server, &QUdpSocket::readyRead, [&] {
    while (server.hasPendingDatagrams()) {
      const QNetworkDatagram d = server.receiveDatagram();
      const size_t from = static_cast<size_t>(asked++) * 15;
      for (size_t i = 0; i < parts.size(); ++i) {  // all at once, no pacing
        const std::string& p = parts[(from + i) % parts.size()];
        server.writeDatagram(p.data(), static_cast<qint64>(p.size()), d.senderAddress(),
                             static_cast<quint16>(d.senderPort()));
      }
    }
  });
  Replies replies;
  TClientCommunicator link(
      &udp, "127.0.0.1", server.localPort(),
      [&](const std::string& id, const std::string& msg) { replies.emplace_back(id, msg); }, "",
      QTimerFactory());
  EXPECT_LE(udp.ReceiveBufferSize(), 2 * 212992) << "the buffer is capped as asked";
  link.SendWithLengthManagement("", CMD_GRILLEARTICLESTAVELO);
  ASSERT_TRUE(WaitFor([&] { return !replies.empty(); }, 40000)) << asked << " askings";
  EXPECT_GT(asked, 1) << "the capped buffer lost parts of the first sending";
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].second == payload);
  server.disconnect();
}

// A handler that reads its datagram and connects again runs the event loop; what the new socket
// hears meanwhile waits its turn and is not taken for the datagram the handler was offered.
TEST_F(QUdpComponentTest, ADatagramHeardDuringAHandlerIsNotDroppedForIt) {
  int events = 0;
  comp.OnReceive = [&](IUdpComponent* s) {
    ++events;
    received.push_back(s->GetMessage());
    if (received.back() != "R;reconnect") return;
    ASSERT_TRUE(comp.Connect("127.0.0.1", server.localPort()));
    ServerSend(server, "R;after");
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
  };
  ServerSend(server, "R;reconnect");
  ASSERT_TRUE(WaitFor([&] { return received.size() >= 2; }));
  Settle();
  EXPECT_EQ(received, (std::vector<std::string>{"R;reconnect", "R;after"}));
  EXPECT_EQ(events, 2);
}

// A lookup that answers when the test says so, as a slow name server would.
struct TSlowLookup {
  void operator()(const QString& Name, TQUdpComponent::TDone Done) {
    names.push_back(Name.toStdString());
    pending = std::move(Done);
  }
  void Answer(const QList<QHostAddress>& Addresses) {
    TQUdpComponent::TDone done = std::move(pending);
    pending = nullptr;
    if (done) done(Addresses);
  }
  std::vector<std::string> names;
  TQUdpComponent::TDone pending;
};

// The server given by name: the window goes on while the name is looked up, the request waits
// for the answer and leaves when it comes; an address is used as it is.
TEST_F(QUdpComponentTest, AServerNameIsLookedUpWithoutHoldingTheWindow) {
  TSlowLookup lookup;
  TQUdpComponent named;
  named.SetLookup([&](const QString& n, TQUdpComponent::TDone d) { lookup(n, std::move(d)); });
  Replies replies;
  TClientCommunicator link(
      &named, "backoffice.example", server.localPort(),
      [&](const std::string& id, const std::string& msg) { replies.emplace_back(id, msg); }, "",
      QTimerFactory());
  EXPECT_TRUE(box.texts.empty()) << "a pending lookup is no connection failure";
  EXPECT_EQ(lookup.names, std::vector<std::string>{"backoffice.example"});
  EXPECT_TRUE(named.Connected());
  EXPECT_TRUE(named.Resolving());
  link.SendWithLengthManagement("FA00001", CMD_INFOFACTURE);
  Settle(250);  // send ticks meanwhile
  EXPECT_TRUE(ServerReceived().empty());
  EXPECT_EQ(link.SendBuffer().size(), 1u) << "the request waits for the address";

  lookup.Answer({QHostAddress(QStringLiteral("::1")), QHostAddress(QHostAddress::LocalHost)});
  EXPECT_FALSE(named.Resolving());
  std::vector<std::string> got;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& d : ServerReceived()) got.push_back(d);
    return !got.empty();
  }));
  EXPECT_EQ(got, std::vector<std::string>{"INFOFACTURE;FA00001"});
  const std::string reply = "INFOFACTURE;FA00001;texte";
  server.writeDatagram(reply.data(), static_cast<qint64>(reply.size()), QHostAddress::LocalHost,
                       named.LocalPort());
  ASSERT_TRUE(WaitFor([&] { return !replies.empty(); }));
  EXPECT_EQ(replies, (Replies{{CMD_INFOFACTURE, "FA00001;texte"}}));

  // A name that does not resolve leaves the link unconnected; its watchdog asks again.
  EXPECT_TRUE(named.Connect("nowhere.example", server.localPort()));
  lookup.Answer({});
  EXPECT_FALSE(named.Connected());
  EXPECT_EQ(named.SendMessage("X;y"), 0);
  ASSERT_TRUE(WaitFor([&] { return lookup.names.size() == 3; }, 2500));
  EXPECT_EQ(lookup.names.back(), "backoffice.example");
  for (size_t asked : {4u, 5u}) {
    lookup.Answer({});
    ASSERT_TRUE(WaitFor([&] { return lookup.names.size() == asked; }, 2500));
  }
  int traced = 0;
  for (const std::string& l : trace.lines)
    traced += l.find("adresse inconnue backoffice.example") != std::string::npos;
  EXPECT_EQ(traced, 1) << "a name that keeps failing is traced once";
  // An answer to a lookup that a later Connect replaced changes nothing.
  TQUdpComponent::TDone stale = std::move(lookup.pending);
  EXPECT_TRUE(named.Connect("127.0.0.1", server.localPort()));
  stale({QHostAddress(QStringLiteral("192.0.2.1"))});
  EXPECT_EQ(named.SendMessage("X;z"), 3);
  ASSERT_TRUE(WaitFor([&] { return server.hasPendingDatagrams(); }));
  EXPECT_EQ(ServerReceived(), std::vector<std::string>{"X;z"});
  EXPECT_EQ(lookup.names.size(), 5u) << "an address is never looked up";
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

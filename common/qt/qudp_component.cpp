// QUdpSocket behind the UDP seam of the server link.
#include "qudp_component.h"

#include <QDateTime>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QVariant>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#endif

#include "lclock_unit.h"
#include "ltrace_unit.h"

namespace {

// Datagrams read from the socket per call, and rounds of reading and delivering per readyRead,
// so that a flood cannot hold the window (what is left raises readyRead again).
constexpr int kReadsPerCall = 4096;
constexpr int kReadRounds = 64;

bool SameHost(const QHostAddress& a, const QHostAddress& b) {
  return a.isEqual(b, QHostAddress::TolerantConversion);
}

// The first IPv4 address, else the first one.
QHostAddress Pick(const QList<QHostAddress>& Addresses) {
  for (const QHostAddress& h : Addresses)
    if (h.protocol() == QAbstractSocket::IPv4Protocol) return h;
  return Addresses.isEmpty() ? QHostAddress() : Addresses.first();
}

// Asks the system to stamp each datagram with the time it reached the socket.
void StampArrivals([[maybe_unused]] QUdpSocket& Socket) {
#ifdef __linux__
  timeval tv{};
  ioctl(static_cast<int>(Socket.socketDescriptor()), SIOCGSTAMP, &tv);  // the first call enables
#endif
}

// When the datagram just read reached the socket, as a Clock() tick; now when unknown.
uint64_t ArrivalOfLastRead([[maybe_unused]] QUdpSocket& Socket) {
  const uint64_t now = Clock().TickMs();
#ifdef __linux__
  timeval tv{};
  if (ioctl(static_cast<int>(Socket.socketDescriptor()), SIOCGSTAMP, &tv) == 0) {
    const int64_t stamp = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    const int64_t age = QDateTime::currentMSecsSinceEpoch() - stamp;
    // A wall clock that jumped gives nonsense: then the time of reading serves.
    if (age > 0 && age < 3600 * 1000 && static_cast<uint64_t>(age) < now)
      return now - static_cast<uint64_t>(age);
  }
#endif
  return now;
}

}  // namespace

TQUdpComponent::TQUdpComponent(QObject* parent) : QObject(parent) {
  fCanSendTimer.setSingleShot(true);
  fCanSendTimer.setInterval(10);
  connect(&fCanSendTimer, &QTimer::timeout, this, [this] {
    if (OnCanSend) OnCanSend(this);
  });
  fLookup = [this](const QString& Name, TDone Done) {
    QHostInfo::lookupHost(
        Name, this, [Done = std::move(Done)](const QHostInfo& Info) { Done(Info.addresses()); });
  };
}

TQUdpComponent::~TQUdpComponent() {
  if (fSocket) fSocket->disconnect(this);
}

void TQUdpComponent::DropSocket() {
  fConnected = false;
  fResolving = false;
  ++fLookups;
  if (!fSocket) return;
  fSocket->disconnect(this);
  fSocket->close();
  // May be called from one of the socket's own signals: delete it later.
  fSocket.release()->deleteLater();
}

bool TQUdpComponent::Connect(const std::string& Address, uint16_t Port) {
  DropSocket();
  fReceiveBufferSize = 0;
  const QString text = QString::fromStdString(Address).trimmed();
  if (text.isEmpty() || Port == 0) return false;
  QHostAddress peer;
  if (text.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
    peer = QHostAddress(QHostAddress::LocalHost);
  if (peer.isNull() && !peer.setAddress(text)) {
    // A name: looked up in the background; connected meanwhile, sends wait for the answer.
    const uint64_t lookup = fLookups;
    fResolving = true;
    fConnected = true;
    fLookup(text, [this, lookup, Address, Port](const QList<QHostAddress>& Addresses) {
      Resolved(lookup, Address, Port, Addresses);
    });
    return fConnected;  // a lookup may answer at once
  }
  return SetUp(Address, peer, Port);
}

void TQUdpComponent::Resolved(uint64_t Lookup, const std::string& Address, quint16 Port,
                              const QList<QHostAddress>& Addresses) {
  if (Lookup != fLookups || !fResolving) return;  // replaced by a later Connect
  fResolving = false;
  const QHostAddress peer = Pick(Addresses);
  if (peer.isNull()) {
    // Traced once: the watchdog asks again every second.
    if (fUnknownName != Address) M->Mess("TQUdpComponent.Connect : adresse inconnue", Address);
    fUnknownName = Address;
    fConnected = false;
    return;
  }
  fUnknownName.clear();
  if (SetUp(Address, peer, Port) && !fCanSendTimer.isActive()) fCanSendTimer.start();
}

bool TQUdpComponent::SetUp(const std::string& Address, const QHostAddress& Peer, quint16 Port) {
  fConnected = false;
  auto socket = std::make_unique<QUdpSocket>();
  const bool v6 = Peer.protocol() == QAbstractSocket::IPv6Protocol;
  if (!socket->bind(v6 ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(QHostAddress::AnyIPv4),
                    0))
    return false;
  socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferSize);
  fReceiveBufferSize = socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
  StampArrivals(*socket);
  M->Mess("TQUdpComponent.Connect :", Address, std::to_string(Port), "tampon de reception",
          std::to_string(fReceiveBufferSize));
  connect(socket.get(), &QUdpSocket::readyRead, this, &TQUdpComponent::ReadPending);
  connect(socket.get(), &QAbstractSocket::errorOccurred, this, &TQUdpComponent::SocketError);
  fSocket = std::move(socket);
  fPeer = Peer;
  fPeerPort = Port;
  fConnected = true;
  return true;
}

bool TQUdpComponent::Connected() const {
  if (!fConnected) return false;
  return fResolving || (fSocket && fSocket->state() == QAbstractSocket::BoundState);
}

uint16_t TQUdpComponent::LocalPort() const {
  return fSocket ? fSocket->localPort() : 0;
}

int32_t TQUdpComponent::SendMessage(const std::string& Text) {
  if (!Connected() || fResolving) return 0;  // the can-send event follows the lookup
  // The error signal may drop fSocket during the call; the object itself lives until later.
  QUdpSocket* socket = fSocket.get();
  const qint64 n =
      socket->writeDatagram(Text.data(), static_cast<qint64>(Text.size()), fPeer, fPeerPort);
  if (n == static_cast<qint64>(Text.size())) return static_cast<int32_t>(n);
  // A failure was already announced through the socket's error signal (OnError).
  if (n < 0 && socket->error() != QAbstractSocket::TemporaryError) return -1;
  // No room for now: offer a can-send event shortly.
  if (!fCanSendTimer.isActive()) fCanSendTimer.start();
  return 0;
}

std::string TQUdpComponent::GetMessage() {
  if (fWaiting.empty()) return std::string();
  TWaiting w = std::move(fWaiting.front());
  fWaiting.pop_front();
  ++fReads;
  fArrival = w.Arrived;
  return std::move(w.Text);
}

void TQUdpComponent::Receive() {
  QUdpSocket* socket = fSocket.get();
  for (int i = 0; i < kReadsPerCall && socket && socket->hasPendingDatagrams(); ++i) {
    const QNetworkDatagram d = socket->receiveDatagram();
    if (!d.isValid()) break;
    const uint64_t arrived = ArrivalOfLastRead(*socket);
    if (!SameHost(d.senderAddress(), fPeer) || d.senderPort() != fPeerPort) {
      ++fDiscarded;
      continue;
    }
    if (fWaiting.size() >= kMaxWaiting) {
      ++fDiscarded;
      continue;
    }
    const QByteArray data = d.data();
    fWaiting.push_back({std::string(data.constData(), static_cast<size_t>(data.size())), arrived});
  }
}

void TQUdpComponent::ReadPending() {
  Receive();
  // A handler may open a modal box whose event loop calls this again: the outer call delivers.
  if (fDelivering) return;
  fDelivering = true;
  for (int round = 0; round < kReadRounds; ++round) {
    while (!fWaiting.empty()) {
      if (!OnReceive) {
        fWaiting.clear();
        break;
      }
      const uint64_t reads = fReads;
      OnReceive(this);
      // A handler that read nothing leaves the datagram it was offered at the head.
      if (fReads == reads && !fWaiting.empty()) fWaiting.pop_front();
    }
    // No readyRead comes for what arrived while the handlers ran (Qt does not raise it again
    // before this returns): read it here, on the same call. Reading from anywhere else could
    // empty the socket under a read notification already on its way, after which Qt would
    // wait for a read that never comes.
    if (!fSocket || !fSocket->hasPendingDatagrams()) break;
    Receive();
  }
  fDelivering = false;
}

void TQUdpComponent::SocketError(QAbstractSocket::SocketError Error) {
  const std::string text = fSocket ? fSocket->errorString().toStdString() : std::string();
  if (OnError) OnError(this, text);
  // A socket that is no longer bound is dropped; the link's watchdog connects again.
  if (Error != QAbstractSocket::TemporaryError && fSocket &&
      fSocket->state() != QAbstractSocket::BoundState)
    DropSocket();
}

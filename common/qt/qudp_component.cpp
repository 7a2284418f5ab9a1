// QUdpSocket behind the UDP seam of the server link.
#include "qudp_component.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QVariant>

#include "ltrace_unit.h"

namespace {

// A numeric address, "localhost", or a host name resolved once (first IPv4 preferred).
QHostAddress Resolve(const std::string& Address) {
  const QString text = QString::fromStdString(Address).trimmed();
  QHostAddress a;
  if (a.setAddress(text)) return a;
  if (text.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
    return QHostAddress(QHostAddress::LocalHost);
  if (text.isEmpty()) return QHostAddress();
  const QHostInfo info = QHostInfo::fromName(text);
  QHostAddress first;
  for (const QHostAddress& h : info.addresses()) {
    if (h.protocol() == QAbstractSocket::IPv4Protocol) return h;
    if (first.isNull()) first = h;
  }
  return first;
}

bool SameHost(const QHostAddress& a, const QHostAddress& b) {
  return a.isEqual(b, QHostAddress::TolerantConversion);
}

}  // namespace

TQUdpComponent::TQUdpComponent(QObject* parent) : QObject(parent) {
  fCanSendTimer.setSingleShot(true);
  fCanSendTimer.setInterval(10);
  connect(&fCanSendTimer, &QTimer::timeout, this, [this] {
    if (OnCanSend) OnCanSend(this);
  });
}

TQUdpComponent::~TQUdpComponent() {
  if (fSocket) fSocket->disconnect(this);
}

void TQUdpComponent::DropSocket() {
  fConnected = false;
  if (!fSocket) return;
  fSocket->disconnect(this);
  fSocket->close();
  // May be called from one of the socket's own signals: delete it later.
  fSocket.release()->deleteLater();
}

bool TQUdpComponent::Connect(const std::string& Address, uint16_t Port) {
  DropSocket();
  fReceiveBufferSize = 0;
  const QHostAddress peer = Resolve(Address);
  if (peer.isNull() || Port == 0) return false;
  auto socket = std::make_unique<QUdpSocket>();
  const bool v6 = peer.protocol() == QAbstractSocket::IPv6Protocol;
  if (!socket->bind(v6 ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(QHostAddress::AnyIPv4),
                    0))
    return false;
  socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferSize);
  fReceiveBufferSize = socket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
  M->Mess("TQUdpComponent.Connect :", Address, std::to_string(Port), "tampon de reception",
          std::to_string(fReceiveBufferSize));
  connect(socket.get(), &QUdpSocket::readyRead, this, &TQUdpComponent::ReadPending);
  connect(socket.get(), &QAbstractSocket::errorOccurred, this, &TQUdpComponent::SocketError);
  fSocket = std::move(socket);
  fPeer = peer;
  fPeerPort = Port;
  fConnected = true;
  return true;
}

bool TQUdpComponent::Connected() const {
  return fConnected && fSocket && fSocket->state() == QAbstractSocket::BoundState;
}

uint16_t TQUdpComponent::LocalPort() const {
  return fSocket ? fSocket->localPort() : 0;
}

int32_t TQUdpComponent::SendMessage(const std::string& Text) {
  if (!Connected()) return 0;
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
  std::string s = std::move(fWaiting.front());
  fWaiting.pop_front();
  return s;
}

void TQUdpComponent::ReadPending() {
  QUdpSocket* socket = fSocket.get();
  while (socket && socket->hasPendingDatagrams()) {
    const QNetworkDatagram d = socket->receiveDatagram();
    if (!d.isValid()) break;
    if (!SameHost(d.senderAddress(), fPeer) || d.senderPort() != fPeerPort) {
      ++fDiscarded;
      continue;
    }
    if (fWaiting.size() >= kMaxWaiting) {
      ++fDiscarded;
      continue;
    }
    const QByteArray data = d.data();
    fWaiting.emplace_back(data.constData(), static_cast<size_t>(data.size()));
  }
  // A handler may open a modal box whose event loop reads more: the outer call delivers them.
  if (fDelivering) return;
  fDelivering = true;
  while (!fWaiting.empty()) {
    if (!OnReceive) {
      fWaiting.clear();
      break;
    }
    const size_t before = fWaiting.size();
    OnReceive(this);
    if (fWaiting.size() == before) fWaiting.pop_front();  // the handler did not read it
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

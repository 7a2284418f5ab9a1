// A system datagram socket behind the UDP seam of the server link.
#include "qudp_component.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QHostInfo>
#include <cstring>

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

// The largest datagram: a part of 20,000 payload bytes and its header fit many times over.
constexpr size_t kDatagramMax = 65536;

// The first IPv4 address, else the first one.
QHostAddress Pick(const QList<QHostAddress>& Addresses) {
  for (const QHostAddress& h : Addresses)
    if (h.protocol() == QAbstractSocket::IPv4Protocol) return h;
  return Addresses.isEmpty() ? QHostAddress() : Addresses.first();
}

// The system form of Address:Port; its length, 0 when the address is not IPv4 or IPv6.
socklen_t ToSockaddr(const QHostAddress& Address, quint16 Port, sockaddr_storage& Out) {
  std::memset(&Out, 0, sizeof Out);
  if (Address.protocol() == QAbstractSocket::IPv4Protocol) {
    auto& a = reinterpret_cast<sockaddr_in&>(Out);
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(Address.toIPv4Address());
    return sizeof(sockaddr_in);
  }
  if (Address.protocol() == QAbstractSocket::IPv6Protocol) {
    auto& a = reinterpret_cast<sockaddr_in6&>(Out);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(Port);
    const Q_IPV6ADDR v6 = Address.toIPv6Address();
    std::memcpy(&a.sin6_addr, &v6, sizeof a.sin6_addr);
    a.sin6_scope_id = Address.scopeId().toUInt();
    return sizeof(sockaddr_in6);
  }
  return 0;
}

// True when From is Peer:Port (an IPv4 sender may show as v4-mapped on an IPv6 socket).
bool FromPeer(const sockaddr_storage& From, const QHostAddress& Peer, quint16 Port) {
  QHostAddress a;
  quint16 p = 0;
  if (From.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(From);
    a.setAddress(ntohl(v4.sin_addr.s_addr));
    p = ntohs(v4.sin_port);
  } else if (From.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(From);
    a.setAddress(reinterpret_cast<const quint8*>(&v6.sin6_addr));
    p = ntohs(v6.sin6_port);
  } else {
    return false;
  }
  return p == Port && a.isEqual(Peer, QHostAddress::TolerantConversion);
}

// Asks the system to stamp each datagram with the time it reached the socket.
void StampArrivals([[maybe_unused]] int Fd) {
#ifdef __linux__
  timeval tv{};
  ioctl(Fd, SIOCGSTAMP, &tv);  // the first call enables
#endif
}

// When the datagram just read reached the socket, as a Clock() tick; now when unknown.
uint64_t ArrivalOfLastRead([[maybe_unused]] int Fd) {
  const uint64_t now = Clock().TickMs();
#ifdef __linux__
  timeval tv{};
  if (ioctl(Fd, SIOCGSTAMP, &tv) == 0) {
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
  fNotifier.reset();
  if (fFd >= 0) close(fFd);
}

void TQUdpComponent::DropSocket() {
  fConnected = false;
  fResolving = false;
  ++fLookups;
  if (fNotifier) {
    fNotifier->setEnabled(false);
    fNotifier->disconnect(this);
    // May be called from the notifier's own signal: delete it later.
    fNotifier.release()->deleteLater();
  }
  if (fFd >= 0) close(fFd);
  fFd = -1;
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
  sockaddr_storage peer{};
  const socklen_t peerLength = ToSockaddr(Peer, Port, peer);
  if (peerLength == 0) return false;
  const int fd = socket(peer.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Connected, the socket hears only the server and gets the system's unreachable reports.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), peerLength) != 0) {
    close(fd);
    return false;
  }
  const int asked = fReceiveBufferAsked;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  int granted = 0;
  socklen_t len = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) granted = 0;
  fReceiveBufferSize = granted;
  StampArrivals(fd);
  M->Mess("TQUdpComponent.Connect :", Address, std::to_string(Port), "tampon de reception",
          std::to_string(fReceiveBufferSize));
  fFd = fd;
  fNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(fNotifier.get(), &QSocketNotifier::activated, this, &TQUdpComponent::ReadPending);
  fPeer = Peer;
  fPeerPort = Port;
  fConnected = true;
  return true;
}

bool TQUdpComponent::Connected() const {
  return fConnected && (fResolving || fFd >= 0);
}

uint16_t TQUdpComponent::LocalPort() const {
  if (fFd < 0) return 0;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(fFd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port)
                                     : ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

int32_t TQUdpComponent::SendMessage(const std::string& Text) {
  if (!Connected() || fResolving) return 0;  // the can-send event follows the lookup
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t n = send(fFd, Text.data(), Text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(Text.size())) return static_cast<int32_t>(n);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    // The report of an earlier datagram: this one did not leave; it goes now.
    if (errno == ECONNREFUSED) {
      Refused();
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) break;
    const std::string text = std::strerror(errno);
    if (OnError) OnError(this, text);
    return -1;
  }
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

void TQUdpComponent::Refused() {
  if (fRefusedPending) return;
  fRefusedPending = true;
  // Raised from the event loop: the report may come in the middle of a send turn.
  QTimer::singleShot(0, this, [this] {
    fRefusedPending = false;
    if (OnRefused) OnRefused(this);
  });
}

int TQUdpComponent::Receive() {
  int read = 0;
  std::string buffer(kDatagramMax, '\0');
  for (int i = 0; i < kReadsPerCall && fFd >= 0; ++i) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fFd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ECONNREFUSED) {  // the report of a datagram sent: nothing was read
        Refused();
        continue;
      }
      break;  // EAGAIN: nothing more
    }
    ++read;
    const uint64_t arrived = ArrivalOfLastRead(fFd);
    if (!FromPeer(from, fPeer, fPeerPort) || fWaiting.size() >= kMaxWaiting) {
      ++fDiscarded;
      continue;
    }
    fWaiting.push_back({buffer.substr(0, static_cast<size_t>(n)), arrived});
  }
  return read;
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
    // What arrived while the handlers ran is read on the same call; what is left after the
    // last round makes the socket readable again.
    if (Receive() == 0) break;
  }
  fDelivering = false;
}

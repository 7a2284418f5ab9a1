// IUdpComponent over a system datagram socket watched by a QSocketNotifier. Connect binds an
// ephemeral local port and connects the socket to the server: the system then hears only that
// server (what still comes from elsewhere is read and discarded) and reports the server's port
// unreachable, which raises OnRefused. The receive buffer is enlarged (16 MB asked; the system
// grants up to its net.core.rmem_max) so that a whole article list in parts fits.
// A numeric address is used as it is. A host name is looked up in the background, never on the
// window's thread: Connect succeeds at once, sends are refused (0) until the name resolves and a
// can-send event follows; a name that does not resolve drops the socket, and the link's
// watchdog connects again.
// Every pending datagram is read when the socket is readable, with the time it reached the
// socket, and handed over one receive event each. What comes while a receive handler runs (a
// modal box it opens included) is read into the waiting list and handed over once it returns.
#pragma once
#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "ludp_component.h"

class TQUdpComponent : public QObject, public IUdpComponent {
  Q_OBJECT
 public:
  // Receive buffer size asked for at each Connect, unless SetReceiveBufferAsked says otherwise.
  static constexpr int kReceiveBufferSize = 16 * 1024 * 1024;
  // Datagrams held while the receive handler runs (a nested event loop may keep reading).
  static constexpr size_t kMaxWaiting = 16384;

  // A name lookup: calls Done later, from the event loop, with the name's addresses (none when
  // it does not resolve).
  using TDone = std::function<void(const QList<QHostAddress>& Addresses)>;
  using TLookup = std::function<void(const QString& Name, TDone Done)>;

  explicit TQUdpComponent(QObject* parent = nullptr);
  ~TQUdpComponent() override;

  bool Connect(const std::string& Address, uint16_t Port) override;
  bool Connected() const override;
  int32_t SendMessage(const std::string& Text) override;
  std::string GetMessage() override;
  uint64_t ArrivalTick() const override { return fArrival; }

  // The receive buffer asked for at the next Connect (the system caps it at its limit).
  void SetReceiveBufferAsked(int Bytes) { fReceiveBufferAsked = Bytes; }
  // Replaces the name lookup (QHostInfo::lookupHost by default); for tests.
  void SetLookup(TLookup Lookup) { fLookup = std::move(Lookup); }
  // True while the server's name is being looked up.
  bool Resolving() const { return fResolving; }
  // The local port bound by the last successful Connect (0 when none).
  uint16_t LocalPort() const;
  // The receive buffer size the system granted at the last Connect (0 when unknown).
  int ReceiveBufferSize() const { return fReceiveBufferSize; }
  // Datagrams discarded because they came from another sender.
  int64_t Discarded() const { return fDiscarded; }

 private:
  struct TWaiting {
    std::string Text;
    uint64_t Arrived = 0;
  };
  bool SetUp(const std::string& Address, const QHostAddress& Peer, quint16 Port);
  void Resolved(uint64_t Lookup, const std::string& Address, quint16 Port,
                const QList<QHostAddress>& Addresses);
  void ReadPending();
  // Reads what the socket holds into fWaiting (a bounded number of datagrams); the number read.
  int Receive();
  // The system reported the server's port unreachable: OnRefused is raised from the event loop.
  void Refused();
  void DropSocket();

  int fFd = -1;
  std::unique_ptr<QSocketNotifier> fNotifier;
  int fReceiveBufferAsked = kReceiveBufferSize;
  bool fRefusedPending = false;
  QHostAddress fPeer;
  quint16 fPeerPort = 0;
  bool fConnected = false;
  bool fResolving = false;
  uint64_t fLookups = 0;  // the current lookup's number; earlier answers are ignored
  TLookup fLookup;
  std::string fUnknownName;  // the last name that did not resolve
  bool fDelivering = false;
  uint64_t fReads = 0;  // GetMessage calls that returned a datagram
  uint64_t fArrival = 0;
  int fReceiveBufferSize = 0;
  int64_t fDiscarded = 0;
  std::deque<TWaiting> fWaiting;
  QTimer fCanSendTimer;
};

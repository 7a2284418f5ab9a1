// IUdpComponent over QUdpSocket. Connect binds an ephemeral local port and sets the server as
// the destination; only datagrams from that server address and port are taken, the others are
// read and discarded. The receive buffer is enlarged (16 MB asked) so that a long reply in
// parts fits. Every pending datagram is read on readyRead and handed over one receive event each.
#pragma once
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <deque>
#include <memory>
#include <string>

#include "ludp_component.h"

class TQUdpComponent : public QObject, public IUdpComponent {
  Q_OBJECT
 public:
  // Receive buffer size asked for at each Connect.
  static constexpr int kReceiveBufferSize = 16 * 1024 * 1024;
  // Datagrams held while the receive handler runs (a nested event loop may keep reading).
  static constexpr size_t kMaxWaiting = 16384;

  explicit TQUdpComponent(QObject* parent = nullptr);
  ~TQUdpComponent() override;

  bool Connect(const std::string& Address, uint16_t Port) override;
  bool Connected() const override;
  int32_t SendMessage(const std::string& Text) override;
  std::string GetMessage() override;

  // The local port bound by the last successful Connect (0 when none).
  uint16_t LocalPort() const;
  // The receive buffer size the system granted at the last Connect (0 when unknown).
  int ReceiveBufferSize() const { return fReceiveBufferSize; }
  // Datagrams discarded because they came from another sender.
  int64_t Discarded() const { return fDiscarded; }

 private:
  void ReadPending();
  void SocketError(QAbstractSocket::SocketError Error);
  void DropSocket();

  std::unique_ptr<QUdpSocket> fSocket;
  QHostAddress fPeer;
  quint16 fPeerPort = 0;
  bool fConnected = false;
  bool fDelivering = false;
  int fReceiveBufferSize = 0;
  int64_t fDiscarded = 0;
  std::deque<std::string> fWaiting;
  QTimer fCanSendTimer;
};

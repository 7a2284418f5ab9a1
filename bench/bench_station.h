// What a benchmark of the station window needs to follow invoices as the station does: a
// management server on a loopback port of its own that answers the invoices asked, and the
// operator's way of asking them (the invoice number entered, the request leaving on the
// management link, the reply coming back through it). A reply handed to the form without its
// request is not followed (a reply nobody asked), so the benchmarks must ask.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lcommunicator_commands.h"
#include "lcommunicator_envelope.h"
#include "tavelo_unit.h"

// A management server of the plain envelope: "INFOFACTURE" is answered with the text of the
// invoice asked (its first field is its number), "LISTEFACTURESPOURCONTROLESTOCK" with an
// empty list; other words are ignored, as a back office without extensions does.
class TBenchGestion {
 public:
  explicit TBenchGestion(const std::vector<std::string>& InvoiceTexts) {
    for (const std::string& t : InvoiceTexts) fInvoices[t.substr(0, t.find(';'))] = t;
  }
  // Binds 127.0.0.1 on a free port; false when it cannot.
  bool Start() {
    if (!fSocket.bind(QHostAddress::LocalHost, 0)) return false;
    QObject::connect(&fSocket, &QUdpSocket::readyRead, [this] { Answer(); });
    return true;
  }
  uint16_t Port() const { return fSocket.localPort(); }
  int Answered() const { return fAnswered; }

 private:
  void Answer() {
    while (fSocket.hasPendingDatagrams()) {
      const QNetworkDatagram in = fSocket.receiveDatagram();
      const QByteArray bytes = in.data();
      const std::string text(bytes.constData(), static_cast<size_t>(bytes.size()));
      const TDatagram d = ParseDatagram(text);
      if (d.Kind != TDatagramKind::Whole) continue;
      std::string reply;
      if (d.Id == CMD_INFOFACTURE) {
        const auto it = fInvoices.find(std::string(d.Payload));
        if (it == fInvoices.end()) continue;
        reply = it->second;
      } else if (d.Id != CMD_LISTEFACTURESPOURCONTROLESTOCK) {
        continue;
      }
      for (const std::string& dg : EnvelopeDatagrams(d.Id, reply))
        fSocket.writeDatagram(dg.data(), static_cast<qint64>(dg.size()), in.senderAddress(),
                              static_cast<quint16>(in.senderPort()));
      ++fAnswered;
    }
  }
  QUdpSocket fSocket;
  std::map<std::string, std::string> fInvoices;
  int fAnswered = 0;
};

// Follows Numbers as the operator does (each entered, BipFacture), running the management
// link's send timer meanwhile (a benchmark's timers are manual) until the replies came back
// through the link and every invoice is followed. False after TimeoutMs.
inline bool FollowInvoicesAsTheStationDoes(TTavelo_Form* Form,
                                           const std::vector<std::string>& Numbers,
                                           int TimeoutMs = 30000) {
  for (const std::string& n : Numbers) Form->BipFacture(n);
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [] {
    if (GestionComm) GestionComm->ClientOnTimer();
  });
  tick.start(10);
  QElapsedTimer t;
  t.start();
  while (Form->FollowedFactures->GetCount() < static_cast<int32_t>(Numbers.size())) {
    if (t.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

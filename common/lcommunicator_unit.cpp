// The server link: queue and send turns, receiving and delivery, request times.
#include "lcommunicator_unit.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "lclock_unit.h"
#include "ltrace_unit.h"

namespace {

uint32_t TickLow32() {
  return static_cast<uint32_t>(Clock().TickMs() & 0xFFFFFFFFu);
}

std::string FirstField(const std::string& s) {
  return s.substr(0, s.find(';'));
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive order of the request-times list.
bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(Lower(x)) < static_cast<unsigned char>(Lower(y));
  });
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(s[i]) != Lower(prefix[i])) return false;
  return true;
}

std::unique_ptr<ITimer> MakeTimer(const TTimerFactory& Timers) {
  std::unique_ptr<ITimer> t = Timers ? Timers() : nullptr;
  return t ? std::move(t) : NewTimer();
}

}  // namespace

TClientCommunicator::TClientCommunicator(IUdpComponent* AComponent, const std::string& AnIP,
                                         uint16_t APort, TClientReceiveCallback OnReceiveCallback,
                                         const std::string& RequestTimesFileName,
                                         const TTimerFactory& Timers)
    : fIP(AnIP),
      fPort(APort),
      fOnReceiveCallback(std::move(OnReceiveCallback)),
      fComponent(AComponent),
      fRequestTimesFileName(RequestTimesFileName) {
  if (fComponent) {
    fComponent->OnReceive = [this](IUdpComponent* s) { OnRe(s); };
    fComponent->OnCanSend = [this](IUdpComponent* s) { OnCanS(s); };
  }
  bool ok = false;
  try {
    ok = fComponent && fComponent->Connect(fIP, fPort);
  } catch (...) {
    ok = false;
  }
  if (!ok) M->Error("error on connection");

  fIncomingBuffer.HoldOutOfOrder(true);
  fConnexionTimer = MakeTimer(Timers);
  fConnexionTimer->SetInterval(1000);
  fConnexionTimer->SetOnTimer([this](ITimer* t) { CheckConnexion(t); });
  fConnexionTimer->SetEnabled(true);
  fSendTimer = MakeTimer(Timers);
  fSendTimer->SetInterval(100);
  fSendTimer->SetOnTimer([this](ITimer* t) { ClientOnTimer(t); });
  fSendTimer->SetEnabled(true);

  LoadRequestTimes();
}

TClientCommunicator::~TClientCommunicator() {
  try {
    SaveRequestTimes();
  } catch (...) {
  }
  for (ITimer* t : {fConnexionTimer.get(), fSendTimer.get()}) {
    t->SetEnabled(false);
    t->SetOnTimer(nullptr);
  }
  // The component outlives the link: it must not call back into it.
  if (fComponent) {
    fComponent->OnReceive = nullptr;
    fComponent->OnCanSend = nullptr;
  }
}

std::string TClientCommunicator::NewReqId() {
  std::string id(10, 'A');
  for (char& c : id) c = static_cast<char>(65 + Clock().Random(25));
  return id;
}

bool TClientCommunicator::IsConnected() const {
  if (!fComponent) return false;
  try {
    return fComponent->Connected();
  } catch (...) {
    return false;
  }
}

void TClientCommunicator::SendWithLengthManagement(const std::string& AMsg, std::string AnId) {
  M->Mess("Envoi Requete ID", AnId, "Message", AMsg);
  M->Refresh();
  M->Suivi(2, AnId);
  if (AnId.find(';') != std::string::npos)
    M->Error(
        "TClientCommunicator.SendWithLengthManagement : Id ne doit pas contenir de point virgule");
  if (AnId.empty()) AnId = NewReqId();
  if (AMsg.size() <= static_cast<size_t>(CONST_MESSAGE_MAX_SIZE)) {
    fSendBuffer.push_back(EnvelopeWhole(AnId, AMsg));
    return;
  }
  const int32_t n = EnvelopePartCount(AMsg.size());
  for (int32_t k = 1; k <= n; ++k) {
    fSendBuffer.push_back(EnvelopePart(k, n, AnId, AMsg));
    OnCanS(nullptr);
  }
}

void TClientCommunicator::OnCanS(IUdpComponent*) {
  if (fSendBuffer.empty()) return;
  if (!fSendBuffer.front().empty()) {
    if (OnBeforeSend) {
      const std::function<void()> before = OnBeforeSend;
      before();
      if (fSendBuffer.empty()) return;
    }
    const std::string entry = fSendBuffer.front();
    int32_t sent = 0;
    bool failed = false;
    try {
      sent = fComponent ? fComponent->SendMessage(entry) : 0;
      failed = sent < 0;
    } catch (...) {
      failed = true;
    }
    fCurRequestStartTime = TickLow32();
    fCurReqId = FirstField(entry);
    // The queue may have changed while the transport ran; only touch the entry we sent.
    if (!fSendBuffer.empty() && fSendBuffer.front() == entry) {
      if (failed || sent >= static_cast<int32_t>(entry.size()))
        fSendBuffer.front().clear();  // sent, or dropped after a failure (reported below)
      else if (sent > 0)
        fSendBuffer.front().erase(0, static_cast<size_t>(sent));
      if (fSendBuffer.front().empty()) fSendBuffer.pop_front();
    }
    // Reported after the queue is settled: the box runs a nested event loop.
    if (failed) M->Error("echec a envoi de ", entry);
    return;
  }
  fSendBuffer.pop_front();
}

void TClientCommunicator::ClientOnTimer(ITimer*) {
  M->Suivi(1, "taille buffer :", static_cast<int64_t>(fSendBuffer.size()));
  if (HoldIsOver(Clock().TickMs())) FinishHeld();
  if (!fSendBuffer.empty()) OnCanS(nullptr);
}

void TClientCommunicator::CheckConnexion(ITimer*) {
  if (IsConnected() || !fComponent) return;
  try {
    fComponent->Connect(fIP, fPort);
  } catch (...) {
  }
}

void TClientCommunicator::OnRe(IUdpComponent*) {
  std::string RcMsg;
  uint64_t arrived = 0;
  try {
    if (fComponent) {
      RcMsg = fComponent->GetMessage();
      arrived = fComponent->ArrivalTick();
    }
  } catch (...) {
    RcMsg.clear();
    arrived = Clock().TickMs();
  }
  const TDatagramKind kind = ParseDatagram(RcMsg).Kind;
  if (kind == TDatagramKind::Part)
    ReceivePart(std::move(RcMsg), arrived);
  else if (kind == TDatagramKind::Whole)
    Deliver(std::move(RcMsg));
  OnCanS(nullptr);
}

void TClientCommunicator::ReceivePart(std::string&& RcMsg, uint64_t Arrived) {
  // The parts of one reply arrive close together; a reassembly whose parts arrived further apart
  // lost a part for good, and mixing its pieces into a later reply of the same identifier and
  // size would deliver corrupted data: start afresh instead. Arrival, not reading, counts: a
  // window busy for a while reads late the parts that came in time.
  auto stale = [Arrived](uint64_t Last) {
    return Arrived > Last && Arrived - Last > CONST_REASSEMBLY_STALE_MS;
  };
  if (HoldIsOver(Arrived)) FinishHeld();
  if (fIncomingBuffer.Pending() && stale(fLastPartTick)) fIncomingBuffer.Reset();
  if (fRepeats.Pending() && stale(fLastRepeatTick)) fRepeats.Reset();
  const TDatagram part = ParseDatagram(RcMsg);
  std::string whole;
  // With no reply being joined, a part equal to the same part of the reply just delivered is
  // most likely the network's copy of it: alone it must not start a reply that the next
  // reply's parts complete. Such copies join only among themselves, so that the same reply
  // sent again in full is still delivered.
  if (!fIncomingBuffer.Pending() && RepeatsLastReply(part)) {
    fLastRepeatTick = fRepeats.Pending() ? std::max(fLastRepeatTick, Arrived) : Arrived;
    if (fRepeats.Add(std::move(RcMsg), whole) == TEnvelopeReassembly::TResult::Complete)
      DeliverBuilt(fRepeats, std::move(whole));
    return;
  }
  fRepeats.Reset();
  // A held reply is as good as it gets once the next one begins.
  if (fIncomingBuffer.Held() && fIncomingBuffer.Ends(part)) FinishHeld();
  fLastPartTick = fIncomingBuffer.Pending() ? std::max(fLastPartTick, Arrived) : Arrived;
  const TEnvelopeReassembly::TResult r = fIncomingBuffer.Add(std::move(RcMsg), whole);
  if (r == TEnvelopeReassembly::TResult::Complete) {
    DeliverBuilt(fIncomingBuffer, std::move(whole));
  } else if (fIncomingBuffer.Held() && Arrived > fHeldSince) {
    fHeldSince = Arrived;
  }
}

void TClientCommunicator::FinishHeld() {
  std::string whole;
  if (fIncomingBuffer.Finish(whole) == TEnvelopeReassembly::TResult::Complete)
    DeliverBuilt(fIncomingBuffer, std::move(whole));
}

bool TClientCommunicator::HoldIsOver(uint64_t Now) const {
  return fIncomingBuffer.Held() && Now >= fHeldSince + CONST_REASSEMBLY_HOLD_MS;
}

void TClientCommunicator::DeliverBuilt(const TEnvelopeReassembly& Reassembly, std::string&& Whole) {
  // A copy: the handler may run a nested loop in which the reassembly builds another reply.
  const std::vector<size_t> pieces = Reassembly.LastPieceLengths();
  Deliver(std::move(Whole), &pieces);
}

bool TClientCommunicator::RepeatsLastReply(const TDatagram& APart) const {
  if (APart.Kind != TDatagramKind::Part || fLast.Pieces.empty() ||
      APart.Count != static_cast<int32_t>(fLast.Pieces.size()) || APart.Id != fLast.Id)
    return false;
  // Piece k starts after pieces 1 to k - 1 of the whole text "Id;payload".
  const size_t k = static_cast<size_t>(APart.Number - 1);
  if (APart.Piece.size() != fLast.Pieces[k]) return false;
  size_t from = 0;
  for (size_t i = 0; i < k; ++i) from += fLast.Pieces[i];
  const std::string head = fLast.Id + ";";
  std::string_view piece = APart.Piece;
  if (from < head.size()) {
    const size_t n = std::min(head.size() - from, piece.size());
    if (piece.substr(0, n) != std::string_view(head).substr(from, n)) return false;
    piece.remove_prefix(n);
    from += n;
    if (from < head.size()) return piece.empty();
  }
  from -= head.size();
  return from <= fLast.Payload.size() &&
         piece == std::string_view(fLast.Payload).substr(from, piece.size());
}

// RcMsg becomes the payload in place: a long reply is not copied again.
void TClientCommunicator::Deliver(std::string&& RcMsg, const std::vector<size_t>* Pieces) {
  if (ParseDatagram(RcMsg).Kind != TDatagramKind::Whole) return;
  const size_t sep = RcMsg.find(';');
  std::string id = RcMsg.substr(0, sep);
  RcMsg.erase(0, sep + 1);
  if (id == fCurReqId) RecordRequestTime(id);
  SetServerState(TServerState::Answering);
  const uint64_t delivery = ++fDeliveries;
  if (fOnReceiveCallback) {
    const TClientReceiveCallback cb = fOnReceiveCallback;
    try {
      cb(id, RcMsg);
    } catch (const std::exception& e) {
      M->Error("TClientCommunicator.OnRe : echec du traitement de ", id, e.what());
    } catch (...) {
      M->Error("TClientCommunicator.OnRe : echec du traitement de ", id);
    }
  }
  // A long reply is remembered, unless another reply was delivered while its handler ran.
  if (Pieces && delivery == fDeliveries) {
    fLast.Id = std::move(id);
    fLast.Pieces = *Pieces;
    fLast.Payload = std::move(RcMsg);
  }
}

void TClientCommunicator::SetServerState(TServerState S) {
  if (S == fServerState) return;
  fServerState = S;
  if (OnServerStateChange) {
    const std::function<void(TServerState)> cb = OnServerStateChange;
    cb(S);
  }
}

void TClientCommunicator::RecordRequestTime(const std::string& TheId) {
  // The line of this very identifier ("Id;..."), not one that merely starts like it: lines that
  // begin with "Id;" sort together from where "Id;" would stand.
  const std::string key = TheId + ";";
  auto it = std::lower_bound(fRequestTimes.begin(), fRequestTimes.end(), key, LessNoCase);
  if (it != fRequestTimes.end() && StartsWithNoCase(*it, key)) it = fRequestTimes.erase(it);
  const uint32_t elapsed = TickLow32() - fCurRequestStartTime;
  std::string line = TheId + ";" + std::to_string(elapsed);
  auto pos = std::lower_bound(fRequestTimes.begin(), fRequestTimes.end(), line, LessNoCase);
  fRequestTimes.insert(pos, std::move(line));
}

void TClientCommunicator::LoadRequestTimes() {
  fRequestTimes.clear();
  if (fRequestTimesFileName.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fRequestTimesFileName, ec)) return;
  std::ifstream in(fRequestTimesFileName, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Lines end at CR LF, LF or CR; a last line without an end counts.
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      fRequestTimes.push_back(text.substr(start));
      break;
    }
    fRequestTimes.push_back(text.substr(start, end - start));
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  std::stable_sort(fRequestTimes.begin(), fRequestTimes.end(), LessNoCase);
}

void TClientCommunicator::SaveRequestTimes() const {
  if (fRequestTimesFileName.empty()) return;
  std::ofstream out(fRequestTimesFileName, std::ios::binary | std::ios::trunc);
  for (const std::string& l : fRequestTimes) out << l << "\n";
}

// The server link: queue and send turns, receiving and delivery, request times.
#include "lcommunicator_unit.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "lclock_unit.h"
#include "lcommunicator_commands.h"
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

// The word a datagram belongs to: the identifier of a whole message or of a part.
std::string WordOf(const std::string& Datagram) {
  const TDatagram d = ParseDatagram(Datagram);
  if (d.Kind == TDatagramKind::Whole || d.Kind == TDatagramKind::Part) return std::string(d.Id);
  return FirstField(Datagram);
}

std::unique_ptr<ITimer> MakeTimer(const TTimerFactory& Timers) {
  std::unique_ptr<ITimer> t = Timers ? Timers() : nullptr;
  return t ? std::move(t) : NewTimer();
}

}  // namespace

std::set<std::string> DefaultReplyWords() {
  return {CMD_GRILLEARTICLESTAVELO, CMD_UPDATEGRILLEARTICLESTAVELO,
          CMD_LISTEFACTURESPOURCONTROLESTOCK, CMD_FILTREFACTURESDEJAENREGISTREES, CMD_INFOFACTURE};
}

TClientCommunicator::TClientCommunicator(IUdpComponent* AComponent, const std::string& AnIP,
                                         uint16_t APort, TClientReceiveCallback OnReceiveCallback,
                                         const std::string& RequestTimesFileName,
                                         const TTimerFactory& Timers)
    : fIP(AnIP),
      fPort(APort),
      fOnReceiveCallback(std::move(OnReceiveCallback)),
      fReplyWords(DefaultReplyWords()),
      fComponent(AComponent),
      fRequestTimesFileName(RequestTimesFileName) {
  if (fComponent) {
    fComponent->OnReceive = [this](IUdpComponent* s) { OnRe(s); };
    fComponent->OnCanSend = [this](IUdpComponent* s) { OnCanS(s); };
    fComponent->OnRefused = [this](IUdpComponent*) { SetServerState(TServerState::Refused); };
  }
  bool ok = false;
  try {
    ok = fComponent && fComponent->Connect(fIP, fPort);
  } catch (...) {
    ok = false;
  }
  if (!ok) M->Error("error on connection");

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
    fComponent->OnRefused = nullptr;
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
  if (fExtension == TLinkExtension::Asking && fHold && IsConfirmedFactWord(AnId) && fNumbers &&
      fNumbers->Ready()) {
    SendNumbered(AMsg, AnId, true, false, true);
    return;
  }
  if (fExtension == TLinkExtension::Confirmed) {
    const bool fact = IsConfirmedFactWord(AnId);
    if ((fact || fReplyWords.count(AnId) > 0) && fNumbers && fNumbers->Ready()) {
      SendNumbered(AMsg, AnId, fact, false);
      return;
    }
  }
  if (fReplyWords.count(AnId) == 0) {
    Queue(AMsg, AnId);
    return;
  }
  TAsked& a = fAsked[AnId];
  a.Waiting.push_back(AMsg);
  if (!a.Asking && a.Waiting.size() == 1 && Clock().TickMs() >= a.QuietUntil) {
    a.Payload = std::move(a.Waiting.front());
    a.Waiting.pop_front();
    a.Wait = CONST_REPLY_WAIT_MS;
    Ask(a, AnId);
  }
}

void TClientCommunicator::Queue(const std::string& AMsg, const std::string& AnId) {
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

void TClientCommunicator::Ask(TAsked& A, const std::string& Word) {
  // Asked again, the parts already here stay: a window busy past the wait reads them late, and
  // the reply sent again fills the gaps (a part that differs starts the reply afresh).
  if (!A.Asking) A.Reply.Reset();
  A.Asking = true;
  A.Progress = false;
  A.TracedStray = false;
  A.Since = Clock().TickMs();
  A.Unsent = static_cast<size_t>(EnvelopePartCount(A.Payload.size()));
  // A copy: a long request runs send turns while it is queued.
  const std::string payload = A.Payload;
  Queue(payload, Word);
}

const TEnvelopeReassembly* TClientCommunicator::Reassembly(const std::string& Word) const {
  const auto it = fAsked.find(Word);
  if (it != fAsked.end() && it->second.Asking) return &it->second.Reply;
  for (const auto& [n, r] : fNumbered)
    if (!r.Fact && r.Word == Word) return &r.Reply;
  return nullptr;
}

bool TClientCommunicator::Awaits(const std::string& Word) const {
  const auto it = fAsked.find(Word);
  if (it != fAsked.end() && it->second.Asking) return true;
  for (const auto& [n, r] : fNumbered)
    if (!r.Fact && r.Word == Word) return true;
  return false;
}

size_t TClientCommunicator::WaitingRequests(const std::string& Word) const {
  const auto it = fAsked.find(Word);
  return it == fAsked.end() ? 0 : it->second.Waiting.size();
}

std::vector<std::string> TClientCommunicator::Unanswered(const std::string& Word) const {
  std::vector<std::string> out;
  const auto it = fAsked.find(Word);
  if (it != fAsked.end()) {
    if (it->second.Asking) out.push_back(it->second.Payload);
    out.insert(out.end(), it->second.Waiting.begin(), it->second.Waiting.end());
  }
  for (const auto& [n, r] : fNumbered)
    if (!r.Fact && r.Word == Word) out.push_back(r.Payload);
  return out;
}

void TClientCommunicator::OnCanS(IUdpComponent*) {
  if (fSendBuffer.empty()) return;
  if (!fSendBuffer.front().empty()) {
    // A fact is on disk before any datagram of it leaves.
    if (fOutbox && fOutbox->Dirty()) SyncOutbox();
    if (OnBeforeSend) {
      const std::function<void()> before = OnBeforeSend;
      before();
      if (fSendBuffer.empty()) return;
    }
    const std::string entry = fSendBuffer.front();
    // With a key nothing leaves unsealed; each hand-over is sealed afresh (a new sequence).
    std::string sealed;
    if (fSealing && !SealForWire(entry, sealed)) return;
    const std::string& wire = fSealing ? sealed : entry;
    int32_t sent = 0;
    bool failed = false;
    try {
      sent = fComponent ? fComponent->SendMessage(wire) : 0;
      failed = sent < 0;
    } catch (...) {
      failed = true;
    }
    fCurRequestStartTime = TickLow32();
    fCurReqId = FirstField(entry);
    bool left = false;
    // The queue may have changed while the transport ran; only touch the entry we sent.
    // A failed hand-over leaves the entry whole at the head, for the next turn: a fact is
    // never dropped for a send error.
    if (!failed && !fSendBuffer.empty() && fSendBuffer.front() == entry) {
      fFailing = false;
      // A sealed datagram goes whole or not at all: a piece of one would not open.
      if (sent >= static_cast<int32_t>(wire.size()) || (fSealing && sent > 0))
        fSendBuffer.front().clear();
      else if (sent > 0)
        fSendBuffer.front().erase(0, static_cast<size_t>(sent));
      if (fSendBuffer.front().empty()) {
        fSendBuffer.pop_front();
        left = true;
      }
    }
    // The wait for a reply counts from the request's last datagram.
    if (left) Left(WordOf(entry));
    // Reported after the queue is settled: the box runs a nested event loop.
    if (failed) SendFailed(entry);
    return;
  }
  fSendBuffer.pop_front();
}

void TClientCommunicator::SendFailed(const std::string& Entry) {
  // The server cannot be reached from here (no route, host unreachable): not answering.
  if (fServerState != TServerState::Refused && fServerState != TServerState::KeyRefused)
    SetServerState(TServerState::Silent);
  // One box a run of failures: the entry is offered again at every turn.
  if (fFailing) return;
  fFailing = true;
  M->Error("echec a envoi de ", Entry);
}

void TClientCommunicator::Left(const std::string& Id) {
  if (Id.find('/') != std::string::npos) {
    NumberedLeft(Id);
    return;
  }
  const auto it = fAsked.find(Id);
  if (it != fAsked.end() && it->second.Asking && it->second.Unsent > 0) {
    --it->second.Unsent;
    it->second.Since = Clock().TickMs();
  }
}

void TClientCommunicator::ClientOnTimer(ITimer*) {
  M->Suivi(1, "taille buffer :", static_cast<int64_t>(fSendBuffer.size()));
  CheckAsked(Clock().TickMs());
  if (fExtension != TLinkExtension::Off) CheckNumbered(Clock().TickMs());
  // Confirmations reach the outbox file within a tick even when nothing else leaves.
  if (fOutbox && fOutbox->Dirty() && fSendBuffer.empty()) SyncOutbox();
  if (!fSendBuffer.empty()) OnCanS(nullptr);
}

void TClientCommunicator::CheckAsked(uint64_t Now) {
  for (auto& [word, a] : fAsked) {
    if (a.Asking) {
      if (a.Unsent > 0 || Now < a.Since + a.Wait) continue;
      // No reply came whole: ask again, waiting twice as long next time.
      M->Mess("TClientCommunicator : pas de reponse a", word, "apres", std::to_string(a.Wait),
              "ms, nouvelle demande");
      if (!a.Progress && fServerState != TServerState::Refused &&
          fServerState != TServerState::KeyRefused)
        SetServerState(TServerState::Silent);
      a.Wait = a.Progress ? CONST_REPLY_WAIT_MS : std::min(a.Wait * 2, CONST_REPLY_WAIT_MAX_MS);
      Ask(a, word);
    } else if (!a.Waiting.empty() && Now >= a.QuietUntil) {
      a.Payload = std::move(a.Waiting.front());
      a.Waiting.pop_front();
      a.Wait = CONST_REPLY_WAIT_MS;
      Ask(a, word);
    }
  }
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
  try {
    if (fComponent) RcMsg = fComponent->GetMessage();
  } catch (...) {
    RcMsg.clear();
  }
  // The seal is checked before anything else; what fails it is dropped here.
  if (!RcMsg.empty() && !OpenReceived(RcMsg)) return;
  const TDatagram d = ParseDatagram(RcMsg);
  if (d.Kind == TDatagramKind::Part || d.Kind == TDatagramKind::Whole) {
    // Whatever it carries, the server answered.
    Heard();
    const std::string word(d.Id);
    if (word.find('/') != std::string::npos)
      ReceiveNumbered(std::move(RcMsg), d);
    else if (d.Kind == TDatagramKind::Whole && word == CONST_EXT_WORD)
      ExtensionReply(std::string(d.Payload));
    else if (d.Kind == TDatagramKind::Part)
      ReceivePart(std::move(RcMsg), d);
    else if (Expected(word))
      Deliver(std::move(RcMsg));
  }
  OnCanS(nullptr);
}

bool TClientCommunicator::Expected(const std::string& Word) {
  auto it = fAsked.find(Word);
  if (it != fAsked.end() && it->second.Asking) return true;
  // Not asked (a copy, a late part, a reply to a request given up, a stray): never delivered.
  // The word's next request waits until such leftovers stop.
  if (it == fAsked.end()) {
    if (fReplyWords.count(Word) == 0) {
      if (Word != fLastStray)
        M->Mess("TClientCommunicator.OnRe : reponse non demandee ignoree", Word);
      fLastStray = Word;
      return false;
    }
    it = fAsked.emplace(Word, TAsked{}).first;
  }
  TAsked& a = it->second;
  a.QuietUntil = std::max(a.QuietUntil, Clock().TickMs() + CONST_REPLY_SETTLE_MS);
  if (!a.TracedStray) M->Mess("TClientCommunicator.OnRe : reponse non demandee ignoree", Word);
  a.TracedStray = true;
  return false;
}

void TClientCommunicator::ReceivePart(std::string&& RcMsg, const TDatagram& APart) {
  const std::string word(APart.Id);
  if (!Expected(word)) return;
  TAsked& a = fAsked.find(word)->second;
  // Parts still coming: the server is answering, however long the reply takes.
  a.Since = std::max(a.Since, Clock().TickMs());
  a.Progress = true;
  std::string whole;
  if (a.Reply.Add(std::move(RcMsg), whole) == TEnvelopeReassembly::TResult::Complete)
    Deliver(std::move(whole));
}

void TClientCommunicator::Answered(TAsked& A) {
  A.Asking = false;
  A.Payload.clear();
  A.Reply.Reset();
  A.Wait = CONST_REPLY_WAIT_MS;
  A.TracedStray = false;
  A.QuietUntil = Clock().TickMs() + CONST_REPLY_SETTLE_MS;
}

// RcMsg becomes the payload in place: a long reply is not copied again.
void TClientCommunicator::Deliver(std::string&& RcMsg) {
  if (ParseDatagram(RcMsg).Kind != TDatagramKind::Whole) return;
  const size_t sep = RcMsg.find(';');
  std::string id = RcMsg.substr(0, sep);
  RcMsg.erase(0, sep + 1);
  // The request is answered before the handler runs: the handler may ask the next one.
  if (const auto it = fAsked.find(id); it != fAsked.end()) Answered(it->second);
  if (id == fCurReqId) RecordRequestTime(id);
  Hand(id, RcMsg);
}

void TClientCommunicator::Hand(const std::string& id, const std::string& RcMsg) {
  Heard();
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
}

void TClientCommunicator::SetServerState(TServerState S) {
  if (S == fServerState) return;
  const TServerState was = fServerState;
  fServerState = S;
  if (fExtension != TLinkExtension::Off) StateChangedForExtension(was, S);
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

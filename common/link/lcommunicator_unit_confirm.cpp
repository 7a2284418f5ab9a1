// The link's confirmed-delivery extension: negotiation, numbered requests and their replies,
// facts kept in the outbox and sent again until confirmed (docs/confirmed-delivery.md).
#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "lclock_unit.h"
#include "lcommunicator_unit.h"
#include "lread_unit.h"
#include "ltrace_unit.h"

namespace {

// The number of a numbered Id "WORD/STATION/NUMBER[/TIME]" of Station; 0 when it is not one.
uint64_t NumberOfId(std::string_view Id, std::string_view Station) {
  const size_t a = Id.find('/');
  if (a == std::string_view::npos) return 0;
  const size_t b = Id.find('/', a + 1);
  if (b == std::string_view::npos || Id.substr(a + 1, b - a - 1) != Station) return 0;
  const size_t c = Id.find('/', b + 1);
  const std::string_view digits =
      c == std::string_view::npos ? Id.substr(b + 1) : Id.substr(b + 1, c - b - 1);
  uint64_t v = 0;
  return ParseDecimal(digits, 19, UINT64_MAX, v) ? v : 0;
}

}  // namespace

void TClientCommunicator::EnableConfirmation(std::shared_ptr<TStationNumbers> Numbers,
                                             const std::string& OutboxPath) {
  if (!Numbers || !Numbers->Ready()) {
    M->Mess("TClientCommunicator : confirmation des envois non proposee :",
            Numbers ? Numbers->Fault() : std::string("pas de numeros"));
    return;
  }
  fNumbers = std::move(Numbers);
  // Facts wait for the offer's answer rather than go plain meanwhile: a plain fact lost on the
  // way (or sent into an outage) is lost for good. A no, or no answer from a server that
  // answers the rest, sends them plain (SendHeldPlain).
  fHold = true;
  fOutbox = std::make_unique<TFactOutbox>(OutboxPath);
  if (!fOutbox->Fault().empty())
    M->Warning("TClientCommunicator : outbox non ecrite", fOutbox->Fault());
  // The facts an earlier run left unconfirmed wait for the server's yes, in their order.
  for (const auto& [n, f] : fOutbox->Facts()) {
    TNumbered r;
    r.Id = f.Word + "/" + fNumbers->Station() + "/" + std::to_string(n) + "/" +
           std::to_string(f.TimeMs);
    r.Word = f.Word;
    r.Payload = f.Payload;
    r.Fact = true;
    r.TimeMs = f.TimeMs;
    fNumbered.emplace(n, std::move(r));
    ++fFactCount;
  }
  if (fFactCount > 0)
    M->Mess("TClientCommunicator : faits non confirmes repris de", OutboxPath,
            static_cast<int64_t>(fFactCount));
  fExtension = TLinkExtension::Asking;
  fExtAsked = 0;
  AskExtension();
  FactsChanged();
}

int64_t TClientCommunicator::OldestFactTimeMs() const {
  for (const auto& [n, r] : fNumbered)
    if (r.Fact) return r.TimeMs;
  return 0;
}

void TClientCommunicator::AskExtension() {
  M->Mess("TClientCommunicator : proposition", CONST_EXT_WORD, CONST_EXT_CONFIRM);
  Queue(CONST_EXT_CONFIRM, CONST_EXT_WORD);
  // After the last asking, its wait ends the negotiation (GiveUpExtension).
  constexpr size_t kWaits = std::size(CONST_EXT_ASK_MS);
  fExtNextAsk = Clock().TickMs() + CONST_EXT_ASK_MS[std::min(fExtAsked, kWaits - 1)];
  ++fExtAsked;
}

void TClientCommunicator::ExtensionReply(const std::string& Payload) {
  if (fExtension == TLinkExtension::Off || fExtension == TLinkExtension::Confirmed) return;
  bool yes = false;
  size_t from = 0;
  while (from <= Payload.size()) {
    const size_t comma = std::min(Payload.find(',', from), Payload.size());
    yes = yes || Payload.compare(from, comma - from, CONST_EXT_CONFIRM) == 0;
    from = comma + 1;
  }
  if (yes) {
    SetExtended();
    return;
  }
  M->Mess("TClientCommunicator : le serveur ne confirme pas les envois", Payload);
  fExtension = TLinkExtension::Plain;
  fExtNextAsk = 0;
  SendHeldPlain();
}

void TClientCommunicator::GiveUpExtension() {
  fExtNextAsk = 0;
  // Unanswered by a server that answers the rest: it does not speak the extension (any more).
  // Unanswered by a silent server: its facts keep waiting for its return.
  if (fServerState != TServerState::Answering) return;
  M->Mess("TClientCommunicator : pas de reponse a", CONST_EXT_WORD, ", envoi sans confirmation");
  fExtension = TLinkExtension::Plain;
  SendHeldPlain();
}

void TClientCommunicator::SendHeldPlain() {
  fHold = false;
  bool changed = false;
  for (auto it = fNumbered.begin(); it != fNumbered.end();) {
    TNumbered& r = it->second;
    // Only facts held in this run and never sent: a plain copy cannot double a numbered one.
    if (!r.Fact || !r.Fresh || r.FirstLeft != 0 || r.Unsent != 0) {
      ++it;
      continue;
    }
    const std::string payload = r.Payload, word = r.Word;
    fOutbox->Confirmed(it->first);
    it = fNumbered.erase(it);
    --fFactCount;
    changed = true;
    Queue(payload, word);
  }
  if (changed) FactsChanged();
}

void TClientCommunicator::SetExtended() {
  fExtension = TLinkExtension::Confirmed;
  fExtNextAsk = 0;
  fLastConfirm = Clock().TickMs();
  M->Mess("TClientCommunicator : le serveur confirme les envois, station", fNumbers->Station());
  // Requests waiting behind a plain one of their word go numbered now, without waiting.
  for (auto& [word, a] : fAsked) {
    std::deque<std::string> waiting = std::move(a.Waiting);
    a.Waiting.clear();
    for (const std::string& p : waiting) SendNumbered(p, word, false, false);
  }
  for (auto& [n, r] : fNumbered)
    if (r.Fact && r.Unsent == 0) r.Wait = 0;  // due now, paced
}

void TClientCommunicator::SendNumbered(const std::string& AMsg, const std::string& Word, bool Fact,
                                       bool Probe, bool Hold) {
  const uint64_t n = fNumbers ? fNumbers->Next() : 0;
  if (n == 0) {
    // No number can be reserved on disk: the plain envelope, as with a plain server.
    M->Mess("TClientCommunicator : pas de numero,", Word, "envoye sans confirmation");
    if (fReplyWords.count(Word) > 0) {
      TAsked& a = fAsked[Word];
      a.Waiting.push_back(AMsg);
    } else {
      Queue(AMsg, Word);
    }
    return;
  }
  TNumbered& r = fNumbered[n];
  r.Word = Word;
  r.Payload = AMsg;
  r.Fact = Fact;
  r.Probe = Probe;
  r.Id = Word + "/" + fNumbers->Station() + "/" + std::to_string(n);
  if (Fact) {
    r.TimeMs = EpochMs ? EpochMs() : WallTimeMs();
    r.Id += "/" + std::to_string(r.TimeMs);
    fOutbox->Add({n, r.TimeMs, Word, AMsg});
    ++fFactCount;
  } else {
    r.Wait = CONST_REPLY_WAIT_MS;
  }
  if (Probe) fProbe = n;
  if (Hold) {
    // Kept in the outbox; it leaves once the server says yes (or plain if it says no).
    r.Fresh = true;
    FactsChanged();
    return;
  }
  r.Unsent = static_cast<size_t>(EnvelopePartCount(AMsg.size()));
  r.Since = Clock().TickMs();
  const std::string id = r.Id;
  Queue(AMsg, id);
  if (Fact) FactsChanged();
}

void TClientCommunicator::SendAgain(TNumbered& R) {
  R.Unsent = static_cast<size_t>(EnvelopePartCount(R.Payload.size()));
  R.Since = Clock().TickMs();
  R.Progress = false;
  // Copies: a long request runs send turns while it is queued.
  const std::string id = R.Id, payload = R.Payload;
  Queue(payload, id);
}

uint64_t TClientCommunicator::FactWait(TNumbered& R) {
  R.Base = R.Base == 0 ? CONST_FACT_RESEND_MS : std::min(R.Base * 2, CONST_FACT_RESEND_MAX_MS);
  const uint64_t factor = 1000 + static_cast<uint64_t>(Clock().Random(500));  // [1, 1.5)
  return std::min(R.Base * factor / 1000, CONST_FACT_RESEND_MAX_MS);
}

void TClientCommunicator::NumberedLeft(const std::string& Id) {
  const auto it = fNumbered.find(NumberOfId(Id, fNumbers ? fNumbers->Station() : ""));
  if (it == fNumbered.end() || it->second.Id != Id || it->second.Unsent == 0) return;
  TNumbered& r = it->second;
  r.Since = Clock().TickMs();
  if (--r.Unsent > 0 || !r.Fact) return;
  if (r.FirstLeft == 0) r.FirstLeft = r.Since;
  r.Wait = FactWait(r);
}

void TClientCommunicator::CheckNumbered(uint64_t Now) {
  if (fExtension == TLinkExtension::Asking && fExtNextAsk != 0 && Now >= fExtNextAsk) {
    if (fExtAsked <= std::size(CONST_EXT_ASK_MS))
      AskExtension();
    else
      GiveUpExtension();
  }
  if (fExtension != TLinkExtension::Confirmed) return;
  bool resent = false, silent = false;
  uint64_t oldestLeft = 0;
  for (auto& [n, r] : fNumbered) {
    if (r.Fact) {
      if (r.FirstLeft != 0 && (oldestLeft == 0 || r.FirstLeft < oldestLeft))
        oldestLeft = r.FirstLeft;
      // One fact a tick, the oldest due: a server back from an outage is not flooded.
      if (resent || r.Unsent > 0 || Now < r.Since + r.Wait) continue;
      resent = true;
      M->Mess("TClientCommunicator : renvoi", r.Id);
      SendAgain(r);
      continue;
    }
    if (r.Unsent > 0 || Now < r.Since + r.Wait) continue;
    M->Mess("TClientCommunicator : pas de reponse a", r.Id, "apres", std::to_string(r.Wait),
            "ms, nouvelle demande");
    silent = silent || !r.Progress;
    r.Wait = r.Progress ? CONST_REPLY_WAIT_MS : std::min(r.Wait * 2, CONST_REPLY_WAIT_MAX_MS);
    SendAgain(r);
  }
  // Facts wait and nothing was confirmed for a while: the server does not store them.
  fOldestLeft = oldestLeft;
  if (oldestLeft != 0 && Now >= std::max(oldestLeft, fLastConfirm) + CONST_CONFIRM_SILENT_MS)
    silent = true;
  // A refused key stays shown until the server seals a datagram: silence says less.
  if (silent && fServerState != TServerState::Refused && fServerState != TServerState::KeyRefused)
    SetServerState(TServerState::Silent);
  // A silent or refused server not heard for a while is probed with a request of the
  // extension, answered by it only.
  if ((fServerState == TServerState::Silent || fServerState == TServerState::Refused ||
       fServerState == TServerState::KeyRefused) &&
      fProbe == 0 && Now >= fLastHeard + CONST_REPLY_WAIT_MS)
    SendNumbered(CONST_EXT_CONFIRM, CONST_EXT_WORD, false, true);
}

void TClientCommunicator::Heard() {
  const uint64_t now = Clock().TickMs();
  fLastHeard = now;
  if (fExtension == TLinkExtension::Confirmed) {
    if ((fServerState == TServerState::Silent || fServerState == TServerState::Refused ||
         fServerState == TServerState::KeyRefused) &&
        !fBackHeard) {
      // Back: the facts waiting go again now, oldest first, paced (once a silence).
      fBackHeard = true;
      for (auto& [n, r] : fNumbered)
        if (r.Fact && r.Unsent == 0) {
          r.Wait = 0;
          r.Base = 0;
        }
    }
    // Facts wait unconfirmed: silent still, whatever else the server answers, until it
    // confirms.
    if (fOldestLeft != 0 && now >= std::max(fOldestLeft, fLastConfirm) + CONST_CONFIRM_SILENT_MS) {
      if (fServerState == TServerState::Refused || fServerState == TServerState::KeyRefused)
        SetServerState(TServerState::Silent);
      return;
    }
  }
  SetServerState(TServerState::Answering);
}

void TClientCommunicator::StateChangedForExtension(TServerState Was, TServerState Now) {
  if (Now == TServerState::Silent || Now == TServerState::Refused ||
      Now == TServerState::KeyRefused)
    fBackHeard = false;
  if (Now != TServerState::Answering || fExtension == TLinkExtension::Confirmed) return;
  // Back after being silent or refused, or heard after the negotiation was left: ask again
  // from the start, the back office may have been replaced.
  const bool back = Was == TServerState::Silent || Was == TServerState::Refused ||
                    Was == TServerState::KeyRefused;
  if (back || fExtension == TLinkExtension::Plain || fExtNextAsk == 0) {
    fExtension = TLinkExtension::Asking;
    fExtAsked = 0;
    AskExtension();
  }
}

void TClientCommunicator::ReceiveNumbered(std::string&& RcMsg, const TDatagram& D) {
  const std::string_view id = D.Id;
  const uint64_t n = NumberOfId(id, fNumbers ? fNumbers->Station() : "");
  const auto it = fNumbered.find(n);
  if (n == 0 || it == fNumbered.end() || it->second.Id != id) {
    // Late, duplicated or another station's: never delivered.
    if (fLastStrayNumbered != id) {
      fLastStrayNumbered.assign(id);
      M->Mess("TClientCommunicator.OnRe : reponse non attendue ignoree", fLastStrayNumbered);
    }
    return;
  }
  TNumbered& r = it->second;
  if (D.Kind == TDatagramKind::Whole) {
    NumberedAnswered(n, std::string(D.Payload));
    return;
  }
  r.Since = std::max(r.Since, Clock().TickMs());
  r.Progress = true;
  std::string whole;
  if (r.Reply.Add(std::move(RcMsg), whole) != TEnvelopeReassembly::TResult::Complete) return;
  NumberedAnswered(n, whole.substr(std::min(whole.size(), r.Id.size() + 1)));
}

void TClientCommunicator::NumberedAnswered(uint64_t Number, std::string&& Payload) {
  const auto it = fNumbered.find(Number);
  TNumbered& r = it->second;
  if (r.Fact) {
    const bool ok = Payload == "OK";
    const bool refused = Payload.rfind("REFUSE", 0) == 0;
    if (!ok && !refused) {
      M->Mess("TClientCommunicator : confirmation illisible", r.Id, Payload);
      return;
    }
    if (refused)
      M->Warning("TClientCommunicator : fait refuse par le serveur", r.Id, r.Payload,
                 Payload.size() > 7 ? Payload.substr(7) : std::string());
    else
      M->Mess("TClientCommunicator : confirme", r.Id);
    fOutbox->Confirmed(Number);
    fNumbered.erase(it);
    --fFactCount;
    fLastConfirm = Clock().TickMs();
    Heard();
    FactsChanged();
    return;
  }
  if (r.Probe) {
    if (fProbe == Number) fProbe = 0;
    fNumbered.erase(it);
    return;
  }
  // Answered before the handler runs: the handler may ask the next one.
  const std::string word = std::move(r.Word);
  const bool timed = r.Id == fCurReqId;
  fNumbered.erase(it);
  if (timed) RecordRequestTime(word);
  Hand(word, Payload);
}

void TClientCommunicator::SyncOutbox() {
  // Whoever keeps a record of the same facts writes it between the outbox's write and its
  // trip to disk: a program killed in between loses neither, and no fact is recorded that
  // no outbox holds.
  bool ok = fOutbox->Write();
  if (ok && OnOutboxSynced) {
    const std::function<void()> synced = OnOutboxSynced;
    synced();
  }
  ok = ok && fOutbox->Sync();
  NoteOutboxWritable(ok);
}

void TClientCommunicator::WriteOutboxNow() {
  if (fOutbox && fOutbox->Dirty() && !fOutbox->Write()) NoteOutboxWritable(false);
}

void TClientCommunicator::NoteOutboxWritable(bool ok) {
  // Said once when writing starts to fail and once when it works again; the facts stay in
  // memory and are sent all the same.
  if (ok == fOutboxWritable) return;
  fOutboxWritable = ok;
  if (ok)
    M->Mess("TClientCommunicator : outbox de nouveau ecrite", fOutbox->Path());
  else
    M->Warning("TClientCommunicator : outbox non ecrite", fOutbox->Fault());
}

void TClientCommunicator::FactsChanged() {
  if (OnFactsWaitingChange) {
    const std::function<void()> cb = OnFactsWaitingChange;
    cb();
  }
}

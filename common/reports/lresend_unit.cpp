// Keeping the facts a server may have missed, and sending them again when it answers.
#include "lresend_unit.h"

#include <utility>

#include "lcommunicator_commands.h"
#include "lcommunicator_outbox.h"

namespace {

std::string Key(const std::string& Word, const std::string& Payload) {
  // The key under which a fact is kept, so the same word with the same payload waits only once.
  return Word + ';' + Payload;
}

}  // namespace

bool IsFactWord(const std::string& Word) {
  return Word == CMD_ADDCIP13 || Word == CMD_ADDLOTETPEREMPTION || Word == CMD_ADDBARCODE;
}

bool IsReportWord(const std::string& Word) {
  return IsConfirmedFactWord(Word);
}

TFactResender::TFactResender(TSend Send, bool Enabled, uint64_t NoticeMs)
    : fSend(std::move(Send)), fEnabled(Enabled), fNoticeMs(NoticeMs) {}

void TFactResender::Forget(uint64_t Now) {
  while (!fRecent.empty() && fRecent.front().At + fNoticeMs < Now) fRecent.pop_front();
}

void TFactResender::Keep(TFact&& F) {
  // A fact already waiting is not queued again.
  if (!fPendingKeys.insert(Key(F.Word, F.Payload)).second) return;
  fPending.push_back(std::move(F));
}

void TFactResender::Sent(const std::string& Word, const std::string& Payload, TServerState State,
                         uint64_t Now) {
  // Other words, or a disabled resender, leave even the recorded state untouched.
  if (!fEnabled || !IsFactWord(Word)) return;
  fState = State;
  TFact f{Now, Word, Payload};
  if (State != TServerState::Answering) {
    Keep(std::move(f));
    return;
  }
  Forget(Now);
  fRecent.push_back(std::move(f));
}

void TFactResender::StateChanged(TServerState State, uint64_t Now) {
  const TServerState before = fState;
  fState = State;
  // Only a change from Answering to another state moves the recent facts to those kept.
  if (!fEnabled || State == TServerState::Answering || before != TServerState::Answering) return;
  // It stopped answering: what it was sent while the station had not noticed may be lost.
  Forget(Now);
  while (!fRecent.empty()) {
    Keep(std::move(fRecent.front()));
    fRecent.pop_front();
  }
}

bool TFactResender::Step(bool LinkIdle) {
  // fSending refuses a Step made from inside the send function itself.
  if (!fEnabled || fSending || !LinkIdle || fState != TServerState::Answering || fPending.empty())
    return false;
  TFact f = std::move(fPending.front());
  fPending.pop_front();
  // The key goes before the send, so the same fact can be kept again if it is lost once more.
  fPendingKeys.erase(Key(f.Word, f.Payload));
  if (fSend) {
    fSending = true;
    // A copy is called, so the send function may replace fSend while it runs.
    const TSend send = fSend;
    send(f.Word, f.Payload);
    fSending = false;
  }
  return true;
}

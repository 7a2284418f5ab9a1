// Server states in words and colours, and the notice shown until the article list arrives.
#include "lserver_status_unit.h"

#include <cstdio>
#include <ctime>

namespace {

size_t Index(TServer S) {
  // The enum's value is the index into the per-server arrays.
  return static_cast<size_t>(S);
}

bool Known(TServer S) {
  // Guards every array access; an unknown server reads as not heard or zero waiting, and its
  // setters do nothing.
  return Index(S) < CONST_NB_SERVEURS;
}

}  // namespace

TColor ServerStateColor(TServerState S) {
  switch (S) {
    case TServerState::NotHeard:
      return 0x00686868;  // dark grey
    case TServerState::Answering:
      return 0x00008000;  // green
    case TServerState::Silent:
      return 0x000080FF;  // orange
    case TServerState::Refused:
      return 0x000000FF;  // red
    case TServerState::KeyRefused:
      return 0x008000C0;  // purple: nothing is wrong with the server, the key is
  }
  // A value outside the listed states is shown like NotHeard.
  return 0x00686868;
}

TServerState TServerStatus::State(TServer S) const {
  return Known(S) ? fStates[Index(S)] : TServerState::NotHeard;
}

void TServerStatus::SetState(TServer S, TServerState State) {
  // Setting the same state raises nothing.
  if (!Known(S) || fStates[Index(S)] == State) return;
  fStates[Index(S)] = State;
  Changed();
}

void TServerStatus::SetArticleListArrived(bool Arrived) {
  if (fArticleListArrived == Arrived) return;
  fArticleListArrived = Arrived;
  Changed();
}

void TServerStatus::SetJournalFault(const std::string& Fault) {
  if (fJournalFault == Fault) return;
  fJournalFault = Fault;
  Changed();
}

size_t TServerStatus::Waiting(TServer S) const {
  return Known(S) ? fWaiting[Index(S)] : 0;
}

void TServerStatus::SetWaiting(TServer S, size_t Count, int64_t OldestMs) {
  if (!Known(S)) return;
  // With nothing waiting the time is zeroed, so any OldestMs given with a zero count compares
  // equal and raises no change.
  if (Count == 0) OldestMs = 0;
  if (fWaiting[Index(S)] == Count && fWaitingSince[Index(S)] == OldestMs) return;
  fWaiting[Index(S)] = Count;
  fWaitingSince[Index(S)] = OldestMs;
  Changed();
}

std::string TServerStatus::WaitingText(TServer S) const {
  const size_t n = Waiting(S);
  if (n == 0) return {};
  // OldestMs is in milliseconds, so 1000500 becomes second 1000, then is shown in local time.
  const std::time_t t = static_cast<std::time_t>(fWaitingSince[Index(S)] / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return std::to_string(n) + " en attente depuis " + hms;
}

std::string TServerStatus::Line(TServer S) const {
  std::string line = std::string(ServerName(S)) + " : " + ServerStateText(State(S));
  const std::string waiting = WaitingText(S);
  if (!waiting.empty()) line += ", " + waiting;
  return line;
}

std::string TServerStatus::ArticlesWaitText() const {
  // Empty once the list has arrived, so a view can hide the notice on an empty text.
  if (fArticleListArrived) return {};
  return "Liste des articles pas encore reçue\nserveur articles : " +
         std::string(ServerStateText(State(TServer::Articles)));
}

void TServerStatus::Changed() {
  if (OnChange) {
    // A copy is called, so the handler may replace OnChange while it runs.
    const std::function<void()> cb = OnChange;
    cb();
  }
}

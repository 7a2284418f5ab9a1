// Facts sent again when their server is back. A report that only records a fact
// ("ADDCIP13", "ADDLOTETPEREMPTION", "ADDBARCODE") and was sent while its server was not
// answering, or in the last NoticeMs before the station noticed it had stopped answering, is
// kept; once the server answers again the kept facts are sent again, once each, in the order
// they were first sent, one at each Step while the link has nothing of its own waiting. The
// same fact kept twice goes once. Counted reports ("ARTICLESCAN", "ARTICLESCANSTOCK") are never
// kept. One resender serves one server; it knows nothing of the link but a send function.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_set>

#include "lserver_state.h"

// How long before the station notices a silent server its facts are kept: the link's wait for
// a reply and a margin.
inline constexpr uint64_t CONST_RENVOI_DELAI_CONSTAT_MS = 10000;

// True for the words that record a fact and may be sent again.
bool IsFactWord(const std::string& Word);
// True for the words of every report the station sends (the facts and the counted scans).
bool IsReportWord(const std::string& Word);

class TFactResender {
 public:
  using TSend = std::function<void(const std::string& Word, const std::string& Payload)>;

  explicit TFactResender(TSend Send, bool Enabled = true,
                         uint64_t NoticeMs = CONST_RENVOI_DELAI_CONSTAT_MS);

  // A report left (was queued on the link) at tick Now while the server was in State.
  void Sent(const std::string& Word, const std::string& Payload, TServerState State, uint64_t Now);
  // The server's state became State at tick Now.
  void StateChanged(TServerState State, uint64_t Now);
  // One paced step: while the server answers and LinkIdle, sends the oldest kept fact.
  // True when one was sent.
  bool Step(bool LinkIdle);

  bool Enabled() const { return fEnabled; }
  // Facts waiting to be sent again.
  size_t Pending() const { return fPending.size(); }

 private:
  struct TFact {
    uint64_t At;
    std::string Word;
    std::string Payload;
  };
  void Keep(TFact&& F);
  void Forget(uint64_t Now);

  TSend fSend;
  bool fEnabled;
  uint64_t fNoticeMs;
  TServerState fState = TServerState::NotHeard;
  // Facts sent while the server answered, in the last NoticeMs.
  std::deque<TFact> fRecent;
  std::deque<TFact> fPending;
  std::unordered_set<std::string> fPendingKeys;  // word and payload of each kept fact
  bool fSending = false;                         // inside fSend: no Step from there
};

// What the operator is shown of the back office: the state of each of the three servers
// (articles, gestion, compta) in words and in a colour, whether the article list has arrived,
// and a fault of the desk journal. Toolkit-free; a view draws it and listens to OnChange.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "lbase_unit.h"
#include "lserver_state.h"

// The colour a state is shown in (0x00BBGGRR): grey, green, orange, red, purple (key refused).
TColor ServerStateColor(TServerState S);

class TServerStatus {
 public:
  TServerState State(TServer S) const;
  void SetState(TServer S, TServerState State);
  bool ArticleListArrived() const { return fArticleListArrived; }
  void SetArticleListArrived(bool Arrived);
  // Why the journal cannot be written, or empty while it can.
  const std::string& JournalFault() const { return fJournalFault; }
  void SetJournalFault(const std::string& Fault);

  // Reports of S waiting for the server's confirmation, and the scan time of the oldest
  // (ms since 1970-01-01 UTC).
  size_t Waiting(TServer S) const;
  void SetWaiting(TServer S, size_t Count, int64_t OldestMs);
  // "3 en attente depuis 12:04:31" (local time of the oldest); empty when none waits.
  std::string WaitingText(TServer S) const;

  // "articles : répond", and ", 3 en attente depuis 12:04:31" while reports wait.
  std::string Line(TServer S) const;
  TColor Colour(TServer S) const { return ServerStateColor(State(S)); }
  // While the article list has not arrived, the large notice naming the articles server's
  // state; empty once it has.
  std::string ArticlesWaitText() const;

  // Raised after any change that alters what is shown.
  std::function<void()> OnChange;

 private:
  void Changed();
  std::array<TServerState, CONST_NB_SERVEURS> fStates{
      TServerState::NotHeard, TServerState::NotHeard, TServerState::NotHeard};
  std::array<size_t, CONST_NB_SERVEURS> fWaiting{};
  std::array<int64_t, CONST_NB_SERVEURS> fWaitingSince{};
  bool fArticleListArrived = false;
  std::string fJournalFault;
};

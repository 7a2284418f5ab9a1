// Server status: each state in words and its own colour, the notice until the article list
// arrives, and a change raised only when what is shown changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "lserver_status_unit.h"

namespace {

// Reports waiting for confirmation: how many and since when (local time), short, French.
TEST(ServerStatus, ReportsWaitingForConfirmationSayHowManyAndSinceWhen) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  TServerStatus status;
  int changes = 0;
  status.OnChange = [&] { ++changes; };
  const int64_t at = 1765973071000;  // 2026-12-17 12:04:31 UTC
  status.SetState(TServer::Articles, TServerState::Answering);
  changes = 0;
  status.SetWaiting(TServer::Articles, 3, at);
  EXPECT_EQ(status.WaitingText(TServer::Articles), "3 en attente depuis 12:04:31");
  EXPECT_EQ(status.Line(TServer::Articles), "articles : répond, 3 en attente depuis 12:04:31");
  EXPECT_EQ(status.WaitingText(TServer::Gestion), "");
  status.SetWaiting(TServer::Articles, 3, at);
  EXPECT_EQ(changes, 1) << "no change, no event";
  status.SetWaiting(TServer::Articles, 0, at);
  EXPECT_EQ(status.Line(TServer::Articles), "articles : répond");
  EXPECT_EQ(changes, 2);
}

TEST(ServerStatus, EachStateInWordsAndItsOwnColour) {
  struct Case {
    TServerState state;
    const char* line;
  };
  const Case cases[] = {
      {TServerState::NotHeard, "gestion : pas encore entendu"},
      {TServerState::Answering, "gestion : répond"},
      {TServerState::Silent, "gestion : muet"},
      {TServerState::Refused, "gestion : refusé"},
      {TServerState::KeyRefused, "gestion : clé refusée"},
  };
  TServerStatus status;
  std::set<TColor> colours;
  for (const Case& c : cases) {
    status.SetState(TServer::Gestion, c.state);
    EXPECT_EQ(status.Line(TServer::Gestion), c.line);
    EXPECT_EQ(status.Colour(TServer::Gestion), ServerStateColor(c.state));
    colours.insert(status.Colour(TServer::Gestion));
    // The other servers are untouched.
    EXPECT_EQ(status.Line(TServer::Articles), "articles : pas encore entendu");
    EXPECT_EQ(status.Line(TServer::Compta), "compta : pas encore entendu");
  }
  EXPECT_EQ(colours.size(), 5u);
}

TEST(ServerStatus, NoticeNamesTheArticlesServerUntilTheListArrives) {
  TServerStatus status;
  EXPECT_EQ(status.ArticlesWaitText(),
            "Liste des articles pas encore reçue\nserveur articles : pas encore entendu");
  status.SetState(TServer::Articles, TServerState::Refused);
  status.SetState(TServer::Gestion, TServerState::Silent);
  EXPECT_EQ(status.ArticlesWaitText(),
            "Liste des articles pas encore reçue\nserveur articles : refusé");
  status.SetArticleListArrived(true);
  EXPECT_EQ(status.ArticlesWaitText(), "");
}

TEST(ServerStatus, ChangeRaisedOnlyWhenSomethingShownChanges) {
  TServerStatus status;
  int changes = 0;
  status.OnChange = [&] { ++changes; };
  status.SetState(TServer::Compta, TServerState::NotHeard);
  EXPECT_EQ(changes, 0);
  status.SetState(TServer::Compta, TServerState::Answering);
  status.SetState(TServer::Compta, TServerState::Answering);
  EXPECT_EQ(changes, 1);
  status.SetArticleListArrived(true);
  status.SetArticleListArrived(true);
  EXPECT_EQ(changes, 2);
  status.SetJournalFault("plein");
  status.SetJournalFault("plein");
  status.SetJournalFault("");
  EXPECT_EQ(changes, 4);
  status.SetState(static_cast<TServer>(3), TServerState::Refused);  // no such server
  EXPECT_EQ(changes, 4);
}

}  // namespace

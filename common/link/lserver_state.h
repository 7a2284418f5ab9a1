// What the station knows of one back-office server, as its link sees it. The link reports it;
// the window shows it and the journal records it beside each report.
#pragma once
#include <cstdint>

// The three servers, in the order the window shows them.
enum class TServer : int32_t { Articles = 0, Gestion = 1, Compta = 2 };
inline constexpr int32_t CONST_NB_SERVEURS = 3;

// "articles", "gestion", "compta": the server's name in the journal, the logs and on the
// command lines; empty for anything else.
inline const char* ServerName(TServer S) {
  switch (S) {
    case TServer::Articles:
      return "articles";
    case TServer::Gestion:
      return "gestion";
    case TServer::Compta:
      return "compta";
  }
  return "";
}

enum class TServerState {
  NotHeard,   // nothing received from the server since the link started
  Answering,  // the server's last reply came; any reply makes it answering again
  Silent,     // a request that expects a reply got none within the link's wait
  Refused,    // the system reported the server's port unreachable on the link's socket
  KeyRefused  // the server refused the site key (or wants one), or the key cannot be used here:
              // until a datagram sealed by the server arrives (docs/site-key.md)
};

// The state in words, as the operator reads it (French, UTF-8).
inline const char* ServerStateText(TServerState S) {
  switch (S) {
    case TServerState::NotHeard:
      return "pas encore entendu";
    case TServerState::Answering:
      return "répond";
    case TServerState::Silent:
      return "muet";
    case TServerState::Refused:
      return "refusé";
    case TServerState::KeyRefused:
      return "clé refusée";
  }
  return "";
}

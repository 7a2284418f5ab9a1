// The back office's gate for the site key (docs/site-key.md): what a keyed back office does
// with each datagram it reads, before any parsing, lookup or storage.
// - Opened and verified (marker, fields, key valid today, code, role "s"), then checked against
//   its sender's replay window; the window moves only for a datagram whose code verified.
// - What passes goes on as its inner datagram, with the key that verified it: its replies are
//   sealed with that key (a desk on the old key during a rotation is answered with it).
// - What fails is dropped and counted; one log line a minute per source address, with the
//   count of the datagrams dropped since the line before; the bare refusal at most once a
//   second per source address, never for a replay.
// No sockets and no clock here: the caller passes the times, so the gate is tested alone.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lsite_key_unit.h"

// Files of the back office's data directory for the site key.
inline constexpr const char* CONST_BO_SENDER_ID_FILENAME = "backoffice-id";
inline constexpr const char* CONST_BO_AUTH_EPOCH_FILENAME = "auth-epoch";
// Refusals: at most one a second per source address (and per server).
inline constexpr int64_t CONST_BO_REFUSAL_PERIOD_MS = 1000;
// Lines about dropped datagrams: at most one a minute per source address.
inline constexpr int64_t CONST_BO_AUTH_LOG_PERIOD_MS = 60000;

// Why a datagram was dropped, for the counters.
enum class TBoGateDrop { NotSealed, Malformed, UnknownKey, BadMac, WrongRole, Replay, Count };

struct TBoGateResult {
  bool Pass = false;
  std::string_view Inner;  // for Pass: the datagram within (points into the datagram read)
  std::string KeyId;       // for Pass: the key its replies are sealed with
  TBoGateDrop Drop = TBoGateDrop::NotSealed;  // otherwise
  bool Refuse = false;                        // answer the bare refusal now
  std::string LogLine;                        // a line to write now, empty for none
};

class TBoAuthGate {
 public:
  // Sender: the back office's own 16-hex id; Epoch: this run's (ReserveAuthEpoch).
  TBoAuthGate(TSiteKeys Keys, std::string Sender, int64_t Epoch);

  // Checks a datagram from Address (no port) read on server Server (0 to 2). WallMs: time of
  // day (keys end at a day, UTC); MonoMs: a steady clock for the limits.
  TBoGateResult Check(std::string_view Datagram, std::string_view Address, size_t Server,
                      int64_t WallMs, int64_t MonoMs);
  // Seals an outgoing datagram with the key named KeyId; empty when that key is no longer
  // valid (its day passed, or the file was read again without it).
  std::string Seal(std::string_view Inner, std::string_view KeyId, int64_t WallMs);

  // Replaces the keys (the key file read again). Windows and counters stay.
  void SetKeys(TSiteKeys Keys) { fKeys = std::move(Keys); }
  const TSiteKeys& Keys() const { return fKeys; }
  uint64_t Dropped(TBoGateDrop Why) const { return fDropped[static_cast<size_t>(Why)]; }
  uint64_t DroppedTotal() const;
  uint64_t Passed() const { return fPassed; }

 private:
  TSiteKeys fKeys;
  TSealer fSealer;
  TReplayGuard fReplay;
  TPerSourceLimit fLogLimit{CONST_BO_AUTH_LOG_PERIOD_MS};
  TPerSourceLimit fRefusalLimit[3] = {TPerSourceLimit{CONST_BO_REFUSAL_PERIOD_MS},
                                      TPerSourceLimit{CONST_BO_REFUSAL_PERIOD_MS},
                                      TPerSourceLimit{CONST_BO_REFUSAL_PERIOD_MS}};
  uint64_t fDropped[static_cast<size_t>(TBoGateDrop::Count)] = {};
  uint64_t fPassed = 0;
};

const char* BoGateDropText(TBoGateDrop Why);

// The back office's own sender id, kept in DataDir/backoffice-id: read when there, drawn at
// random and written (temporary file, synced, renamed) otherwise. False with Error set.
bool BoLoadSenderId(const std::string& DataDir, std::string& Id, std::string& Error);

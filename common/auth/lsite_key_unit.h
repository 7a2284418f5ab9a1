// The site key: sealing and checking the datagrams a station and its back office exchange
// (docs/site-key.md). Shared by both ends; no state but what the caller owns.
//   TSiteKeys      the keys of a key file, which one seals, which ones are accepted today
//   SealDatagram   "TAVELOAUTH1;ROLE;KEYID;SENDER;EPOCH;SEQ;MAC;INNER"
//   OpenDatagram   checks marker, fields, key, code and role, in that order
//   TReplayGuard   per sender: highest epoch and a window of the last 1,024 sequence numbers
//   TSealer        one sender's sealing: its role, id, epoch and next sequence number
//   TPerSourceLimit  "once a minute per source, with a count" for log lines and refusals
// The code is HMAC-SHA-256 from libsodium.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Marker of a sealed datagram, and the bare refusal a keyed back office answers with.
inline constexpr std::string_view CONST_AUTH_MARKER = "TAVELOAUTH1";
inline constexpr std::string_view CONST_AUTH_REFUSAL = "TAVELOAUTH1;REFUSE";
// Where a station finds the key when no setting names another file.
inline constexpr const char* CONST_SITE_KEY_PATH = "/etc/tavelo/site.key";
inline constexpr size_t CONST_SITE_KEY_BYTES = 32;
inline constexpr size_t CONST_SITE_KEY_MAX_KEYS = 4;
inline constexpr size_t CONST_AUTH_MAC_HEX = 64;
inline constexpr size_t CONST_AUTH_KEYID_HEX = 8;
inline constexpr size_t CONST_AUTH_SENDER_HEX = 16;
// Sequence numbers remembered below the highest one of a sender's epoch.
inline constexpr int64_t CONST_AUTH_REPLAY_WINDOW = 1024;
// Most bytes a seal adds to a datagram (marker, fields at their longest, code, separators).
inline constexpr size_t CONST_AUTH_OVERHEAD = 11 + 2 + 9 + 17 + 20 + 20 + 65 + 1;

using TSiteKeyBytes = std::array<unsigned char, CONST_SITE_KEY_BYTES>;

struct TSiteKey {
  TSiteKeyBytes Bytes{};
  std::string Id;          // KEYID, 8 lower-case hex digits
  std::string UntilText;   // "AAAA-MM-JJ" as written, empty for a key without end
  int64_t UntilEndMs = 0;  // first ms (UTC) it is refused; 0 for a key without end
  bool ValidAt(int64_t NowMs) const { return UntilEndMs == 0 || NowMs < UntilEndMs; }
};

// KEYID of a key: the first 8 hex digits of SHA-256("TAVELO-KEY-ID" + key).
std::string SiteKeyId(const TSiteKeyBytes& Bytes);
// A new random key (libsodium's generator).
TSiteKeyBytes NewSiteKeyBytes();
// Builds a key from its bytes and optional end day ("AAAA-MM-JJ" or ""); false when the day is
// not a calendar day.
bool MakeSiteKey(const TSiteKeyBytes& Bytes, std::string_view Until, TSiteKey& Out);

class TSiteKeys {
 public:
  // Reads a key file's text. False with Error naming the line; the keys are then empty.
  bool Parse(std::string_view Text, std::string& Error);
  // Reads file Path; refuses a file that others may read or write. False with Error.
  bool Load(const std::string& Path, std::string& Error);
  // The file's text for these keys, with the header comment.
  std::string Format() const;

  bool Empty() const { return fKeys.empty(); }
  const std::vector<TSiteKey>& Keys() const { return fKeys; }
  std::vector<TSiteKey>& Keys() { return fKeys; }
  // The key to seal with at NowMs: the first still valid; null when none is.
  const TSiteKey* SendKey(int64_t NowMs) const;
  // The key named Id when it is valid at NowMs; null otherwise.
  const TSiteKey* Find(std::string_view Id, int64_t NowMs) const;

 private:
  std::vector<TSiteKey> fKeys;
};

enum class TAuthRole : char { Station = 's', BackOffice = 'b' };

struct TAuthHeader {
  TAuthRole Role = TAuthRole::Station;
  std::string_view KeyId;
  std::string_view Sender;
  int64_t Epoch = 0;
  int64_t Seq = 0;
};

// The sealed datagram for Inner.
std::string SealDatagram(const TSiteKey& Key, TAuthRole Role, std::string_view Sender,
                         int64_t Epoch, int64_t Seq, std::string_view Inner);

enum class TOpenResult {
  Ok,
  NotSealed,   // no marker: a datagram of the unsealed envelope
  Refusal,     // the bare refusal
  Malformed,   // marker, but a field is missing or ill-formed
  UnknownKey,  // KEYID names no key valid now
  BadMac,
  WrongRole,  // sealed by the receiver's own side
};
const char* OpenResultText(TOpenResult R);

struct TOpened {
  TOpenResult Result = TOpenResult::NotSealed;
  TAuthHeader Header;             // filled from Malformed on, as far as it was read
  std::string_view Inner;         // the datagram within, for Ok
  const TSiteKey* Key = nullptr;  // the key that verified it, for Ok
};

// Checks Datagram against Keys for a receiver expecting Expected (the other side's role).
// Views point into Datagram. The replay check is the caller's (TReplayGuard), after Ok.
TOpened OpenDatagram(const TSiteKeys& Keys, TAuthRole Expected, std::string_view Datagram,
                     int64_t NowMs);

// One sender's anti-replay state.
class TReplayWindow {
 public:
  // Whether (Epoch, Seq) was not seen and is not too old; records it when so.
  bool Accept(int64_t Epoch, int64_t Seq);

 private:
  int64_t fEpoch = 0;
  int64_t fHighest = 0;
  std::array<uint64_t, CONST_AUTH_REPLAY_WINDOW / 64> fSeen{};  // bit i: fHighest - i seen
  void Shift(int64_t By);
};

// Windows of every sender heard, at most MaxSenders (the least recently accepted one is
// forgotten beyond it; it then starts a new window, which numbered Ids make harmless).
class TReplayGuard {
 public:
  explicit TReplayGuard(size_t MaxSenders = 4096) : fMax(MaxSenders) {}
  bool Accept(std::string_view Sender, int64_t Epoch, int64_t Seq);
  size_t Senders() const { return fWindows.size(); }

 private:
  struct TEntry {
    TReplayWindow Window;
    uint64_t LastUse = 0;
  };
  size_t fMax;
  uint64_t fUse = 0;
  std::unordered_map<std::string, TEntry> fWindows;
};

// The epoch of this run, kept in file Path: the larger of the kept value plus one and NowMs
// in seconds, written (temporary file, synced, renamed) before it is returned. When the file
// cannot be written, Error says why and the time alone is returned.
int64_t ReserveAuthEpoch(const std::string& Path, int64_t NowMs, std::string& Error);

// One sender's sealing. Keys must outlive it.
class TSealer {
 public:
  TSealer(const TSiteKeys& Keys, TAuthRole Role, std::string Sender, int64_t Epoch)
      : fKeys(Keys), fRole(Role), fSender(std::move(Sender)), fEpoch(Epoch) {}
  // Seals Inner with Key, or with the send key at NowMs when Key is null; nullopt when no
  // key is valid.
  std::optional<std::string> Seal(std::string_view Inner, int64_t NowMs,
                                  const TSiteKey* Key = nullptr);
  int64_t NextSeq() const { return fSeq + 1; }

 private:
  const TSiteKeys& fKeys;
  TAuthRole fRole;
  std::string fSender;
  int64_t fEpoch;
  int64_t fSeq = 0;
};

// Lets one event a minute through per source, counting the others: Allow returns true for the
// first event of a source's minute and sets Suppressed to how many were held back before it.
class TPerSourceLimit {
 public:
  explicit TPerSourceLimit(int64_t PeriodMs = 60000, size_t MaxSources = 4096)
      : fPeriodMs(PeriodMs), fMax(MaxSources) {}
  bool Allow(std::string_view Source, int64_t NowMs, int64_t& Suppressed);

 private:
  struct TEntry {
    int64_t LastMs = 0;
    int64_t Held = 0;
  };
  int64_t fPeriodMs;
  size_t fMax;
  std::unordered_map<std::string, TEntry> fSources;
};

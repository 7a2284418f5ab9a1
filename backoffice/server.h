// The three UDP servers of the back office in one poll loop (one thread).
// - Each server has its own socket; a reply goes back to the sender's address and port.
// - Requests in parts are reassembled per sender (bounded count, size and age, per address and
//   in total).
// - Only senders of the allowed networks are read; anything else is dropped unread.
// - Replies wait in a queue per sender address (all its ports together) and leave from the
//   loop, one datagram per address in turn (round robin), so that a short reply waits for at
//   most one datagram of every other address however long their replies are, and one host
//   cannot crowd the others out by using many ports. One address is owed at most the reply
//   going out to it plus MaxOwedBytes of replies waiting, and at most
//   CONST_BO_MAX_REPLIES_PER_ADDRESS replies; a request beyond gets no reply.
// - Datagrams leave paced: at most PaceBytes datagram bytes per PaceMs window in all, and
//   PaceBytesPerAddress to one address, so that a receiver loses no part of a long reply and the
//   other servers keep answering meanwhile.
// - A request that writes and finds the database locked waits in order with those that follow
//   it and is tried again every CONST_BO_RETRY_MS; nothing is dropped while the queue has room.
//   A numbered fact is confirmed once it is stored; a copy of it from the same sender that
//   arrives while it waits is not queued twice.
// - The writes of one turn of the loop (every datagram read in it) share one transaction; the
//   confirmations of its facts leave once it is committed, none when it fails: then its writes
//   wait, before those already waiting, and are tried again as for a locked database.
// - A reply to a numbered request carries the request's Id unchanged, whole or in parts; a
//   request whose Id has "/" but is no numbered Id gets no reply (a rate-limited log line).
// - A database engine gone away (PostgreSQL) is tried again between turns, as its store's
//   back-off allows; meanwhile writes wait as for a locked database and reads get no reply.
// - On stop, the datagrams already queued on the sockets are read and handled first.
// - One log line per request, per dropped datagram and per abandoned reply, at most
//   CONST_BO_LOG_LINES_PER_ADDRESS a minute per sender address (then one line with the count
//   held back); one line per refused sender address.
// - With a site key (UseSiteKey), each datagram read passes the gate (auth_gate.h) before
//   anything else: only what it verified goes on, as its inner datagram, and every datagram of
//   its replies is sealed with the request's key. Each turn reads every socket dry first (a
//   flood is dropped at the cost of a prefix check or one HMAC), then serves what passed.
#pragma once
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>

#include "allow.h"
#include "auth_gate.h"
#include "handlers.h"
#include "lcommunicator_envelope.h"
#include "log_budget.h"

struct TBoServerOptions {
  std::string BindAddress = "127.0.0.1";
  std::array<uint16_t, 3> Ports{41001, 41002, 41003};  // articles, gestion, compta; 0 ephemeral
  size_t PaceBytes = 256 * 1024;
  size_t PaceBytesPerAddress = 64 * 1024;
  int32_t PaceMs = 4;
  // Reply bytes that may wait for one sender behind the reply going out to it.
  size_t MaxOwedBytes = 1024 * 1024;
  // Senders answered; empty: the default list of the bound address (see allow.h).
  TBoAllowList Allow;
};

// Parts a request may have (the station's requests are short; this bounds memory).
inline constexpr int32_t CONST_BO_MAX_REQUEST_PARTS = 256;
// Senders with a request being reassembled, per server; the oldest is dropped beyond.
inline constexpr size_t CONST_BO_MAX_PENDING_SENDERS = 32;
// A reassembly left without a new part for this long is abandoned.
inline constexpr int64_t CONST_BO_REASSEMBLY_TIMEOUT_MS = 30000;
// Senders of one address with a request being reassembled, per server.
inline constexpr size_t CONST_BO_MAX_PENDING_PER_ADDRESS = 4;
// Bytes of requests being reassembled, per address and per server.
inline constexpr size_t CONST_BO_MAX_PENDING_BYTES_PER_ADDRESS = 2 * 1024 * 1024;
inline constexpr size_t CONST_BO_MAX_PENDING_BYTES = 16 * 1024 * 1024;
// Replies waiting per server; a request beyond is answered with nothing.
inline constexpr size_t CONST_BO_MAX_QUEUED_REPLIES = 4096;
// Replies waiting for one address.
inline constexpr size_t CONST_BO_MAX_REPLIES_PER_ADDRESS = 64;
// Requests waiting for a locked database, and how often the first is tried again.
inline constexpr size_t CONST_BO_MAX_DEFERRED = 200000;
inline constexpr int64_t CONST_BO_RETRY_MS = 200;
// Lines for requests with a malformed numbered Id, per server and window; beyond, they are
// counted and the count is logged when the window ends.
inline constexpr int32_t CONST_BO_MALFORMED_LOG_LINES = 10;
inline constexpr int64_t CONST_BO_MALFORMED_LOG_WINDOW_MS = 60000;
// Refused sender addresses logged; beyond, refusals are counted silently.
inline constexpr size_t CONST_BO_MAX_REFUSED_LOGGED = 1024;

// Where a server binds: Address (numeric, IPv4 or IPv6) and Port (numeric) as getaddrinfo's
// passive UDP answer. getaddrinfo's result: 0 with Out set (freeaddrinfo it), else its error.
struct addrinfo;
int BoBindAddress(const std::string& Address, const std::string& Port, addrinfo*& Out);

class TBoServer {
 public:
  TBoServer(TBoHandlers& Handlers, TBoServerOptions Options, std::ostream& Log);
  ~TBoServer();
  TBoServer(const TBoServer&) = delete;
  TBoServer& operator=(const TBoServer&) = delete;

  // Creates and binds the three sockets. False with Error set.
  bool Bind(std::string& Error);
  // The bound port of a server (after Bind).
  uint16_t Port(TBoRole Role) const;
  // Serves until StopFd becomes readable (or fails). Returns 0, or 1 on a poll failure.
  int Run(int StopFd);
  // The senders answered (the default list once constructed without one).
  const TBoAllowList& Allow() const { return fOptions.Allow; }
  // From now on, only datagrams sealed with the site key are served (call before Run).
  void UseSiteKey(std::unique_ptr<TBoAuthGate> Gate);
  // The gate, null without a key.
  TBoAuthGate* Gate() const { return fGate.get(); }
  // Reads the key file Path again between turns once *Flag is set (by a signal handler), and
  // clears it. A file that became unusable is said in the log; the keys before stay in use.
  void WatchKeyFile(std::string Path, volatile sig_atomic_t* Flag) {
    fKeyFile = std::move(Path);
    fReloadFlag = Flag;
  }

 private:
  struct TPeer {
    sockaddr_storage Address{};
    socklen_t Length = 0;
    std::string Text;   // "address:port"
    std::string KeyId;  // the site key the request was sealed with; empty: unsealed
  };
  struct TJob {
    TPeer To;
    std::string Id;
    std::shared_ptr<const std::string> Payload;
    int32_t Next = 1;   // next part to send, 1-based
    int32_t Count = 1;  // parts (1: a whole message)
    // Payload bytes not sent yet.
    size_t Left() const;
  };
  // The replies owed to one sender address, oldest first.
  struct TSender {
    std::deque<TJob> Jobs;
    size_t Owed = 0;  // payload bytes still to send, all jobs
    int64_t WindowStartMs = 0;
    size_t WindowBytes = 0;
  };
  // A request that found the database locked.
  struct TDeferred {
    TPeer From;
    std::string Id;
    std::string Payload;
    std::string Key;  // numbered: "peer Id", in DeferredKeys while it waits
  };
  struct TPending {
    TEnvelopeReassembly Reassembly;
    int64_t LastMs = 0;
  };
  struct TChannel {
    TBoRole Role = TBoRole::Articles;
    int Fd = -1;
    uint16_t Port = 0;
    // Sender addresses with replies owed, and their turn order (next first).
    std::unordered_map<std::string, TSender> Senders;
    std::deque<std::string> Turns;
    size_t QueuedReplies = 0;
    bool Blocked = false;  // the socket refused: wait for POLLOUT
    int64_t WindowStartMs = 0;
    size_t WindowBytes = 0;
    std::map<std::string, TPending> Pending;  // by "address:port"
    size_t PendingBytes = 0;
    std::deque<TDeferred> Deferred;
    std::set<std::string> DeferredKeys;
    int64_t RetryAtMs = 0;
    int64_t MalformedWindowMs = -CONST_BO_MALFORMED_LOG_WINDOW_MS;
    int32_t MalformedLogged = 0;
    uint64_t MalformedSilenced = 0;
  };

  // Reads up to a turn's datagrams; the number read.
  int Receive(TChannel& C, int64_t NowMs);
  // With a key: reads the socket dry (up to a bound), keeping what passes the gate for
  // ServeSealed; the number read.
  int ReceiveSealed(TChannel& C, int64_t NowMs);
  // Whether From is outside the allowed networks (counted, one line per address).
  bool Outsider(TChannel& C, const TPeer& From);
  // Handles the datagrams that passed the gate, in the order read.
  void ServeSealed(int64_t NowMs);
  // Writes the counts of lines held back for addresses gone quiet.
  void SweepLogBudget(int64_t NowMs);
  void HandleDatagram(TChannel& C, const TPeer& From, std::string_view Text, int64_t NowMs);
  void HandleRequest(TChannel& C, const TPeer& From, std::string_view Id, std::string_view Payload,
                     size_t Bytes);
  void LogMalformed(TChannel& C, const TPeer& From, std::string_view Id);
  void Defer(TChannel& C, const TPeer& From, std::string_view Id, std::string_view Payload,
             bool Numbered);
  // Handles one request and queues its reply; false, with nothing done, when the database is
  // locked (logged when LogRetry).
  bool Serve(TChannel& C, const TPeer& From, std::string_view Id, std::string_view Payload,
             size_t Bytes, bool LogRetry);
  // Queues a reply for From (the line says what became of it).
  void QueueReply(TChannel& C, const TPeer& From, std::string_view Id,
                  std::shared_ptr<const std::string> Payload, std::string& line);
  // Commits the turn's writes, then queues the confirmations held for them.
  void FinishBatch();
  // Tries the requests waiting for the database, oldest first; false when it is still locked.
  bool RetryDeferred(TChannel& C, int64_t NowMs);
  void DropPending(TChannel& C, std::map<std::string, TPending>::iterator It,
                   const std::string& Why);
  // Reads and handles what the sockets hold, and what waits for the database, before a stop.
  void Drain();
  void Pump(TChannel& C, int64_t NowMs);
  void ExpireReassemblies(TChannel& C, int64_t NowMs);
  // Milliseconds until this channel wants a turn; -1 for none.
  int64_t WaitMs(const TChannel& C, int64_t NowMs) const;
  void LogLine(const TChannel& C, const std::string& Peer, const std::string& Text);

  TBoHandlers& fHandlers;
  TBoServerOptions fOptions;
  std::ostream& fLog;
  std::array<TChannel, 3> fChannels;
  std::set<std::string> fRefusedLogged;  // sender addresses already logged as refused
  uint64_t fRefused = 0;
  std::string fReceiveBuffer;
  TBoLineBudget fLogBudget;
  int64_t fLogSweepMs = 0;
  // The site key's gate (null: no key), its receive buffers, and what passed it this turn.
  std::unique_ptr<TBoAuthGate> fGate;
  std::vector<char> fBatchBuffers;
  struct TSealedIn {
    size_t Channel = 0;
    TPeer From;
    std::string Inner;
  };
  std::vector<TSealedIn> fSealedIn;
  std::string fKeyFile;
  volatile sig_atomic_t* fReloadFlag = nullptr;
  void ReloadKeys();
  // Confirmations of the turn's facts, until its writes are committed.
  struct THeld {
    size_t Channel = 0;
    TPeer From;
    std::string Id;
    std::shared_ptr<const std::string> Payload;
    std::string Line;
  };
  std::vector<THeld> fHeld;
  // Every write handled in the turn, tried again when its commit fails.
  struct TTurnWrite {
    size_t Channel = 0;
    TPeer From;
    std::string Id;
    std::string Payload;
  };
  std::vector<TTurnWrite> fTurnWrites;
};

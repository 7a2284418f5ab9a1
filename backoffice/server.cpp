// Poll loop of the back office: sockets, reassembly of requests, paced replies.
#include "server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "lclock_unit.h"
#include "numbered.h"

namespace {

// IPv4 peers give "a.b.c.d:port" and IPv6 peers give "[addr]:port"; any other family gives "?".
// This text keys reassemblies by port, and AddressOf reduces it to a per-address key.
std::string PeerText(const sockaddr_storage& A) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (A.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(A);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
  }
  if (A.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(A);
    inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(a.sin6_port));
  }
  return "?";
}

// "address" of "address:port" or "[v6]:port".
std::string AddressOf(const std::string& PeerText) {
  return PeerText.substr(0, PeerText.rfind(':'));
}

// At most Max bytes of outside text, for a log line (numbered Ids shown whole).
std::string Preview(std::string_view s, size_t Max = 40) {
  if (s.size() <= Max) return std::string(s);
  // The result can be Max + 3 characters long, because "..." is added after the cut.
  return std::string(s.substr(0, Max)) + "...";
}

constexpr size_t kIdShown = 72;

constexpr size_t kReceiveBufferSize = 65536;
constexpr int kMaxDatagramsPerTurn = 64;
// 4 MiB is asked for both socket buffers. The kernel may grant less, and a failed setsockopt is
// ignored.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// With a key, datagrams are read in batches (recvmmsg), and a socket is read dry each turn up
// to this many: a flood costs little each, and what a desk sent waits behind little of it.
constexpr unsigned kSealedBatch = 32;
// One ReceiveSealed call reads at most 8192 datagrams, which is 256 full batches of 32.
constexpr int kMaxSealedPerTurn = 8192;

}  // namespace

TBoServer::TBoServer(TBoHandlers& Handlers, TBoServerOptions Options, std::ostream& Log)
    : fHandlers(Handlers), fOptions(std::move(Options)), fLog(Log) {
  // Channel index i must match static_cast<size_t>(Role), which Port() and the Channel fields rely
  // on. So Articles, Gestion and Compta are 0, 1 and 2.
  fChannels[0].Role = TBoRole::Articles;
  fChannels[1].Role = TBoRole::Gestion;
  fChannels[2].Role = TBoRole::Compta;
  fReceiveBuffer.resize(kReceiveBufferSize);
  // A zero budget would leave every window spent at once and hold every multi-part reply for good,
  // so the minimum is one byte and one millisecond.
  if (fOptions.PaceBytes == 0) fOptions.PaceBytes = 1;
  if (fOptions.PaceBytesPerAddress == 0) fOptions.PaceBytesPerAddress = 1;
  if (fOptions.PaceMs < 1) fOptions.PaceMs = 1;
  if (fOptions.Allow.Empty())
    fOptions.Allow = BoDefaultAllowList(fOptions.BindAddress, BoInterfaceNetworks());
}

size_t TBoServer::TJob::Left() const {
  // Next is the 1-based number of the next part, and each part before it counts as
  // CONST_MESSAGE_MAX_SIZE payload bytes. With 2500 bytes and a part size of 1000, Next 3 leaves
  // 500 and Next 4 leaves 0. An abandoned job has Next = Count + 1, so it leaves 0.
  const size_t sent = static_cast<size_t>(Next - 1) * CONST_MESSAGE_MAX_SIZE;
  return sent >= Payload->size() ? 0 : Payload->size() - sent;
}

TBoServer::~TBoServer() {
  for (TChannel& c : fChannels)
    if (c.Fd >= 0) close(c.Fd);
}

int BoBindAddress(const std::string& Address, const std::string& Port, addrinfo*& Out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // Numeric flags mean no name lookup is made for the address or the port. The caller owns Out and
  // frees it with freeaddrinfo.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  Out = nullptr;
  return getaddrinfo(Address.c_str(), Port.c_str(), &hints, &Out);
}

bool TBoServer::Bind(std::string& Error) {
  for (size_t i = 0; i < fChannels.size(); ++i) {
    TChannel& c = fChannels[i];
    addrinfo* res = nullptr;
    const std::string port = std::to_string(fOptions.Ports[i]);
    // Only the first resolved address is used for each port. If a later channel fails, sockets
    // already made stay open until the destructor closes them.
    const int gai = BoBindAddress(fOptions.BindAddress, port, res);
    if (gai != 0 || !res) {
      Error = "bad bind address " + fOptions.BindAddress + ": " + gai_strerror(gai);
      return false;
    }
    c.Fd = socket(res->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.Fd < 0) {
      Error = std::string("socket: ") + std::strerror(errno);
      freeaddrinfo(res);
      return false;
    }
    const int size = kSocketBufferBytes;
    setsockopt(c.Fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(c.Fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const int rc = bind(c.Fd, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (rc != 0) {
      Error = std::string(ServerName(c.Role)) + " server: cannot bind " + fOptions.BindAddress +
              ":" + port + ": " + std::strerror(errno);
      return false;
    }
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    // The port actually bound is read back, so a configured port of 0 yields the port the system
    // picked.
    getsockname(c.Fd, reinterpret_cast<sockaddr*>(&local), &len);
    c.Port = local.ss_family == AF_INET6
                 ? ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port)
                 : ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
  }
  return true;
}

void TBoServer::UseSiteKey(std::unique_ptr<TBoAuthGate> Gate) {
  fGate = std::move(Gate);
  // The batch buffers, 32 × 64 KiB, are allocated only when a key is used, because only
  // ReceiveSealed reads into them.
  if (fGate) fBatchBuffers.resize(kSealedBatch * kReceiveBufferSize);
}

uint16_t TBoServer::Port(TBoRole Role) const {
  return fChannels[static_cast<size_t>(Role)].Port;
}

void TBoServer::LogLine(const TChannel& C, const std::string& Peer, const std::string& Text) {
  // Peer "-" marks the server's own lines, which skip the per-address budget. held is the number
  // of lines refused for the address in the window that just ended, and it is reported before this
  // line.
  if (Peer != "-") {
    // Lines about one sender address are bounded: a flood cannot fill the log.
    int64_t held = 0;
    const bool allowed = fLogBudget.Allow(AddressOf(Peer), MonotonicMs(), held);
    if (held > 0)
      fLog << ServerName(C.Role) << ' ' << Peer << ' ' << held
           << " more lines about this address held back in the minute before" << std::endl;
    if (!allowed) return;
  }
  // Outside bytes may reach the text: the line stays one line of printable ASCII.
  std::string line;
  line.reserve(Text.size());
  for (unsigned char c : Text) {
    // Other bytes are written as \xNN in lowercase hex. A tab becomes "\x09" and byte 0xE9 becomes
    // "\xe9".
    if (c >= 32 && c < 127) {
      line.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      line += "\\x";
      line.push_back(kHex[c >> 4]);
      line.push_back(kHex[c & 15]);
    }
  }
  fLog << ServerName(C.Role) << ' ' << Peer << ' ' << line << std::endl;
}

int TBoServer::Run(int StopFd) {
  while (true) {
    // An engine gone away is tried again between turns (never inside one's transaction).
    int64_t wait = fHandlers.Maintain();
    int64_t now = MonotonicMs();
    std::array<pollfd, 4> fds{};
    for (size_t i = 0; i < fChannels.size(); ++i) {
      const TChannel& c = fChannels[i];
      fds[i].fd = c.Fd;
      // POLLOUT is asked for only while a send would block, to learn when the socket has room
      // again.
      fds[i].events = static_cast<short>(POLLIN | (c.Blocked ? POLLOUT : 0));
      const int64_t w = WaitMs(c, now);
      if (w >= 0) wait = wait < 0 ? w : std::min(wait, w);
    }
    fds[3].fd = StopFd;
    fds[3].events = POLLIN;
    const int rc = poll(fds.data(), fds.size(), static_cast<int>(wait));
    // This runs after poll whatever rc is. A signal that set the flag and broke poll with EINTR
    // still reloads the keys before the loop goes round.
    if (fReloadFlag && *fReloadFlag) ReloadKeys();
    if (rc < 0) {
      if (errno == EINTR) continue;
      fLog << "poll failed: " << std::strerror(errno) << std::endl;
      return 1;
    }
    // The stop descriptor wins over pending input: Drain handles what is left, and Run returns 0.
    // A poll failure other than EINTR returns 1.
    if (fds[3].revents != 0) {
      Drain();
      return 0;
    }
    now = MonotonicMs();
    // The writes of the turn share one commit; their facts are confirmed after it.
    fHandlers.BeginBatch();
    if (fGate) {
      // Every socket read dry first, then what the desks sealed is served before anything
      // else waiting; the rest was dropped as it was read.
      for (size_t i = 0; i < fChannels.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLERR)) ReceiveSealed(fChannels[i], now);
      ServeSealed(now);
    }
    for (size_t i = 0; i < fChannels.size(); ++i) {
      TChannel& c = fChannels[i];
      if (fds[i].revents & POLLOUT) c.Blocked = false;
      // Deferred writes are retried before new datagrams are read, so requests already waiting are
      // tried before new ones in the same turn.
      if (!c.Deferred.empty() && now >= c.RetryAtMs) RetryDeferred(c, now);
      if (!fGate && (fds[i].revents & (POLLIN | POLLERR))) Receive(c, now);
      ExpireReassemblies(c, now);
    }
    // The commit comes before Pump. Confirmations held until the commit are queued in FinishBatch
    // and can leave in the same turn.
    FinishBatch();
    if (now - fLogSweepMs >= 1000) SweepLogBudget(now);
    for (TChannel& c : fChannels) Pump(c, now);
  }
}

int64_t TBoServer::WaitMs(const TChannel& C, int64_t NowMs) const {
  // Lines held back are told within a minute or so even if nothing more comes.
  const bool lines = fLogBudget.Addresses() > 0 || (fGate && fGate->LogAddresses() > 0);
  // -1 means this channel sets no deadline. Pending reassemblies or held-back log lines wake the
  // loop every second, so expiries and summaries are not missed.
  int64_t w = C.Pending.empty() && !lines ? -1 : 1000;
  if (!C.Deferred.empty()) {
    const int64_t retry = std::max<int64_t>(0, C.RetryAtMs - NowMs);
    w = w < 0 ? retry : std::min(w, retry);
  }
  if (C.Turns.empty() || C.Blocked) return w;
  // A turn is due at the end of the window (the channel's or an address's): at most PaceMs.
  const int64_t left =
      (NowMs - C.WindowStartMs >= fOptions.PaceMs || C.WindowBytes < fOptions.PaceBytes)
          ? 0
          : std::max<int64_t>(1, C.WindowStartMs + fOptions.PaceMs - NowMs);
  const int64_t next = left == 0 ? 1 : left;
  return w < 0 ? next : std::min(w, next);
}

void TBoServer::ReloadKeys() {
  *fReloadFlag = 0;
  if (!fGate) return;
  TSiteKeys keys;
  std::string error;
  if (!keys.Load(fKeyFile, error) || keys.SendKey(WallTimeMs()) == nullptr) {
    if (error.empty()) error = fKeyFile + ": every key in it is past its day";
    LogLine(fChannels[0], "-",
            "site key not read again: " + error + "; the keys before stay in use");
    return;
  }
  std::string ids;
  for (const TSiteKey& k : keys.Keys())
    ids += (ids.empty() ? "" : ", ") + k.Id + (k.UntilText.empty() ? "" : " until " + k.UntilText);
  fGate->SetKeys(std::move(keys));
  LogLine(fChannels[0], "-", "site key read again from " + fKeyFile + ": " + ids);
}

void TBoServer::SweepLogBudget(int64_t NowMs) {
  // Run calls this about once a second. It reports the addresses whose window has ended with lines
  // still held back, and with a gate, the addresses whose dropped datagrams were counted.
  fLogSweepMs = NowMs;
  for (const auto& [address, held] : fLogBudget.Expired(NowMs))
    LogLine(fChannels[0], "-",
            address + ": " + std::to_string(held) +
                " more lines about this address held back in the minute before");
  if (fGate)
    for (const auto& [address, held] : fGate->QuietAddresses(NowMs))
      LogLine(fChannels[0], "-",
              address + ": " + std::to_string(held) +
                  " more datagrams dropped in the minute before (site key required)");
}

int TBoServer::ReceiveSealed(TChannel& C, int64_t NowMs) {
  const size_t server = static_cast<size_t>(C.Role);
  const int64_t wall = WallTimeMs();
  int read = 0;
  std::array<mmsghdr, kSealedBatch> msgs{};
  std::array<iovec, kSealedBatch> iov{};
  std::array<sockaddr_storage, kSealedBatch> from{};
  while (read < kMaxSealedPerTurn) {
    // recvmmsg overwrites msg_namelen, msg_flags and msg_len. Every header is reset before each
    // batch, and batch slot i always reads into its own 64 KiB slice.
    for (unsigned i = 0; i < kSealedBatch; ++i) {
      iov[i].iov_base = fBatchBuffers.data() + i * kReceiveBufferSize;
      iov[i].iov_len = kReceiveBufferSize;
      msgs[i].msg_hdr = msghdr{};
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_len = 0;
    }
    const int n = recvmmsg(C.Fd, msgs.data(), kSealedBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      // ICMP errors left by earlier replies surface here. The batch is read again instead of
      // ending the turn; any other error, or EAGAIN, stops the reading.
      if (errno == EINTR || errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH)
        continue;
      return read;
    }
    if (n == 0) return read;
    // read counts every datagram taken from the socket, including the ones refused or dropped
    // below. Drain uses this count to know when a socket is dry.
    read += n;
    for (int i = 0; i < n; ++i) {
      TPeer peer;
      peer.Address = from[static_cast<size_t>(i)];
      peer.Length = msgs[static_cast<size_t>(i)].msg_hdr.msg_namelen;
      peer.Text = PeerText(peer.Address);
      if (Outsider(C, peer)) continue;
      const std::string_view text(
          static_cast<const char*>(iov[static_cast<size_t>(i)].iov_base),
          std::min<size_t>(msgs[static_cast<size_t>(i)].msg_len, kReceiveBufferSize));
      if ((msgs[static_cast<size_t>(i)].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
        LogLine(C, peer.Text, "dropped: datagram too long");
        continue;
      }
      const std::string address = AddressOf(peer.Text);
      // Only a datagram that passes is queued, with a copy of its inner text and the key id it was
      // sealed with. The reply to it is later sealed with that same key.
      TBoGateResult g = fGate->Check(text, address, server, wall, NowMs);
      if (!g.Pass) {
        if (g.Refuse)
          sendto(C.Fd, CONST_AUTH_REFUSAL.data(), CONST_AUTH_REFUSAL.size(),
                 MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer.Address),
                 peer.Length);
        if (!g.LogLine.empty()) LogLine(C, peer.Text, g.LogLine);
        continue;
      }
      peer.KeyId = std::move(g.KeyId);
      fSealedIn.push_back(TSealedIn{server, std::move(peer), std::string(g.Inner)});
    }
    // A batch shorter than 32 means the socket had nothing more, so reading stops without another
    // call.
    if (static_cast<unsigned>(n) < kSealedBatch) return read;
  }
  return read;
}

bool TBoServer::Outsider(TChannel& C, const TPeer& From) {
  // Every refused datagram is counted. A line is written only the first time an address is
  // refused, and no new addresses are logged once CONST_BO_MAX_REFUSED_LOGGED have been.
  if (fOptions.Allow.Allows(From.Address)) return false;
  ++fRefused;
  // One line per address (not per port or datagram): a flood must not fill the log.
  if (fRefusedLogged.size() < CONST_BO_MAX_REFUSED_LOGGED &&
      fRefusedLogged.insert(AddressOf(From.Text)).second)
    LogLine(C, From.Text,
            "refused: sender outside the allowed networks (" + std::to_string(fRefused) +
                " datagrams refused so far)");
  return true;
}

void TBoServer::ServeSealed(int64_t NowMs) {
  std::vector<TSealedIn> in;
  // The queue is swapped out and emptied before anything is handled.
  in.swap(fSealedIn);
  for (const TSealedIn& d : in) HandleDatagram(fChannels[d.Channel], d.From, d.Inner, NowMs);
}

int TBoServer::Receive(TChannel& C, int64_t NowMs) {
  // With a gate, this path serves what it read at once; Drain reads the sockets through it. Run
  // reads through ReceiveSealed directly.
  if (fGate) {
    const int read = ReceiveSealed(C, NowMs);
    ServeSealed(NowMs);
    return read;
  }
  int read = 0;
  // The limit is 64 tries per call. EINTR and ICMP errors use up a try without counting as a
  // datagram read.
  for (int i = 0; i < kMaxDatagramsPerTurn; ++i) {
    TPeer from;
    from.Length = sizeof from.Address;
    const ssize_t n =
        recvfrom(C.Fd, fReceiveBuffer.data(), fReceiveBuffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                 reinterpret_cast<sockaddr*>(&from.Address), &from.Length);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN: nothing more. An ICMP report of a reply sent is not ours to act on: read on.
      if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
      return read;
    }
    ++read;
    from.Text = PeerText(from.Address);
    if (Outsider(C, from)) continue;
    // MSG_TRUNC makes recvfrom return the datagram's real length. A length above the buffer size
    // therefore marks a datagram that was cut.
    if (static_cast<size_t>(n) > fReceiveBuffer.size()) {
      LogLine(C, from.Text, "dropped: datagram of " + std::to_string(n) + " bytes is too long");
      continue;
    }
    HandleDatagram(C, from, std::string_view(fReceiveBuffer.data(), static_cast<size_t>(n)), NowMs);
  }
  return read;
}

void TBoServer::HandleDatagram(TChannel& C, const TPeer& From, std::string_view Text,
                               int64_t NowMs) {
  const TDatagram d = ParseDatagram(Text);
  switch (d.Kind) {
    case TDatagramKind::NoSeparator:
      LogLine(C, From.Text, "dropped: no separator in \"" + Preview(Text) + "\"");
      return;
    case TDatagramKind::BadPart:
      LogLine(C, From.Text, "dropped: malformed part \"" + Preview(Text) + "\"");
      return;
    case TDatagramKind::Whole:
      HandleRequest(C, From, d.Id, d.Payload, Text.size());
      return;
    case TDatagramKind::Part:
      break;
  }
  if (d.Count > CONST_BO_MAX_REQUEST_PARTS) {
    LogLine(C, From.Text, "dropped: request of " + std::to_string(d.Count) + " parts");
    return;
  }
  // Reassemblies are keyed by address and port, while the limits below apply to all the ports of
  // one address.
  auto it = C.Pending.find(From.Text);
  if (it == C.Pending.end()) {
    // Bounded per address (all its ports) and in all: the oldest gives way.
    const std::string address = AddressOf(From.Text);
    auto oldestOf = [&](bool SameAddress) {
      auto oldest = C.Pending.end();
      for (auto p = C.Pending.begin(); p != C.Pending.end(); ++p)
        if ((!SameAddress || AddressOf(p->first) == address) &&
            (oldest == C.Pending.end() || p->second.LastMs < oldest->second.LastMs))
          oldest = p;
      return oldest;
    };
    size_t mine = 0;
    for (const auto& p : C.Pending) mine += AddressOf(p.first) == address;
    // The per-address count is tested before the total, and one entry is evicted before the new
    // one is added. The oldest is the one whose last part came in longest ago.
    if (mine >= CONST_BO_MAX_PENDING_PER_ADDRESS)
      DropPending(C, oldestOf(true), "too many from this address");
    else if (C.Pending.size() >= CONST_BO_MAX_PENDING_SENDERS)
      DropPending(C, oldestOf(false), "too many senders");
    it = C.Pending.emplace(From.Text, TPending{}).first;
  }
  it->second.LastMs = NowMs;
  const size_t before = it->second.Reassembly.Bytes();
  {
    std::string whole;
    const TEnvelopeReassembly::TResult r = it->second.Reassembly.Add(d, whole);
    if (r == TEnvelopeReassembly::TResult::Pending) {
      // PendingBytes stays equal to the sum of Reassembly.Bytes() over Pending, updated here by
      // the difference this part made.
      C.PendingBytes = C.PendingBytes - before + it->second.Reassembly.Bytes();
      size_t mine = 0;
      const std::string address = AddressOf(From.Text);
      for (const auto& p : C.Pending)
        if (AddressOf(p.first) == address) mine += p.second.Reassembly.Bytes();
      // Going over a byte limit drops the request that just grew, not the oldest one.
      if (mine > CONST_BO_MAX_PENDING_BYTES_PER_ADDRESS)
        DropPending(C, it, "too many bytes from this address");
      else if (C.PendingBytes > CONST_BO_MAX_PENDING_BYTES)
        DropPending(C, it, "too many bytes in all");
      return;
    }
    // The entry is removed whether the request completed or was rejected, and the bytes it held
    // before this part are taken off PendingBytes.
    C.PendingBytes -= before;
    C.Pending.erase(it);
    if (r == TEnvelopeReassembly::TResult::Rejected) {
      LogLine(C, From.Text, "dropped: part rejected by the reassembly");
      return;
    }
    // A reassembled text is "Id;Payload", split at its first ';', the same way a whole datagram
    // is.
    const size_t p = whole.find(';');
    const std::string_view w(whole);
    if (p == std::string::npos) {
      LogLine(C, From.Text, "dropped: reassembled request without separator");
      return;
    }
    HandleRequest(C, From, w.substr(0, p), w.substr(p + 1), whole.size());
  }
}

void TBoServer::DropPending(TChannel& C, std::map<std::string, TPending>::iterator It,
                            const std::string& Why) {
  // end() comes from oldestOf when no entry fits. Nothing is dropped then.
  if (It == C.Pending.end()) return;
  LogLine(C, It->first,
          "abandoned: request in parts (" + Why + ", " +
              std::to_string(It->second.Reassembly.Received()) + "/" +
              std::to_string(It->second.Reassembly.Count()) + " parts)");
  C.PendingBytes -= It->second.Reassembly.Bytes();
  C.Pending.erase(It);
}

void TBoServer::LogMalformed(TChannel& C, const TPeer& From, std::string_view Id) {
  const int64_t now = MonotonicMs();
  // The window restarts only when a malformed Id arrives after it ends. The count of silenced
  // lines is written then, not on a timer.
  if (now - C.MalformedWindowMs >= CONST_BO_MALFORMED_LOG_WINDOW_MS) {
    if (C.MalformedSilenced > 0)
      LogLine(C, "-",
              std::to_string(C.MalformedSilenced) +
                  " more requests with a malformed numbered Id dropped without a line");
    C.MalformedWindowMs = now;
    C.MalformedLogged = 0;
    C.MalformedSilenced = 0;
  }
  if (C.MalformedLogged >= CONST_BO_MALFORMED_LOG_LINES) {
    ++C.MalformedSilenced;
    return;
  }
  ++C.MalformedLogged;
  LogLine(C, From.Text,
          "dropped: malformed numbered Id \"" + Preview(Id, kIdShown) +
              "\" (expected WORD/STATION/NUMBER[/TIME], no reply)");
}

void TBoServer::HandleRequest(TChannel& C, const TPeer& From, std::string_view Id,
                              std::string_view Payload, size_t Bytes) {
  TBoNumberedId numbered;
  const TBoIdKind kind = BoParseId(Id, numbered);
  if (kind == TBoIdKind::Malformed) {
    LogMalformed(C, From, Id);
    return;
  }
  // Behind requests waiting for the database, a write waits too: they are recorded in order,
  // and a locked database is not tried (and waited for) once per request.
  if (!C.Deferred.empty() && BoWrites(C.Role, Id)) {
    if (C.Deferred.size() >= CONST_BO_MAX_DEFERRED) {
      LogLine(C, From.Text,
              "\"" + Preview(Id) + "\" dropped: " + std::to_string(C.Deferred.size()) +
                  " requests already wait for the database");
      return;
    }
    // A numbered fact re-sent by its station while its first copy waits: one is enough, it
    // is confirmed when stored.
    if (kind == TBoIdKind::Numbered && C.DeferredKeys.count(From.Text + " " + std::string(Id)))
      return;
    Defer(C, From, Id, Payload, kind == TBoIdKind::Numbered);
    return;
  }
  if (!Serve(C, From, Id, Payload, Bytes, true)) {
    // RetryAtMs is set only on this path. A write deferred behind others keeps the retry time
    // already set.
    C.RetryAtMs = MonotonicMs() + CONST_BO_RETRY_MS;
    Defer(C, From, Id, Payload, kind == TBoIdKind::Numbered);
  }
}

void TBoServer::Defer(TChannel& C, const TPeer& From, std::string_view Id, std::string_view Payload,
                      bool Numbered) {
  // Only numbered requests get a key. Unnumbered ones have an empty key and are never treated as
  // duplicates.
  std::string key = Numbered ? From.Text + " " + std::string(Id) : std::string();
  if (Numbered) C.DeferredKeys.insert(key);
  C.Deferred.push_back(TDeferred{From, std::string(Id), std::string(Payload), std::move(key)});
}

bool TBoServer::Serve(TChannel& C, const TPeer& From, std::string_view Id, std::string_view Payload,
                      size_t Bytes, bool LogRetry) {
  // Serve returns false only when the handler asks for a retry. Bytes is used only in the log
  // line.
  TBoReply r = fHandlers.Handle(C.Role, Id, Payload, From.Text);
  std::string line =
      "\"" + Preview(Id, kIdShown) + "\" " + std::to_string(Bytes) + " bytes: " + r.Note;
  if (r.Retry) {
    if (LogRetry)
      LogLine(C, From.Text,
              line + " -> waits for the database, tried again every " +
                  std::to_string(CONST_BO_RETRY_MS) + " ms");
    return false;
  }
  // The turn's writes, to be tried again should its commit fail.
  if (fHandlers.Batching() && BoWrites(C.Role, Id))
    fTurnWrites.push_back(
        TTurnWrite{static_cast<size_t>(C.Role), From, std::string(Id), std::string(Payload)});
  // A reply to a write whose Id has a '/' is held with its log line until EndBatch succeeds. Other
  // replies are queued and logged at once.
  if (r.Payload && fHandlers.Batching() && Id.find('/') != std::string_view::npos &&
      BoWrites(C.Role, Id)) {
    // A fact's confirmation leaves once the turn's writes are committed.
    fHeld.push_back(THeld{static_cast<size_t>(C.Role), From, std::string(Id), std::move(r.Payload),
                          std::move(line)});
    return true;
  }
  if (r.Payload) {
    QueueReply(C, From, Id, std::move(r.Payload), line);
  } else {
    line += " (no reply)";
  }
  LogLine(C, From.Text, line);
  return true;
}

void TBoServer::QueueReply(TChannel& C, const TPeer& From, std::string_view Id,
                           std::shared_ptr<const std::string> Payload, std::string& line) {
  const std::string address = AddressOf(From.Text);
  auto found = C.Senders.find(address);
  TSender* sender = found == C.Senders.end() ? nullptr : &found->second;
  // The same shared reply still waiting whole for the same sender goes out once.
  const bool queued =
      sender && std::any_of(sender->Jobs.begin(), sender->Jobs.end(), [&](const TJob& j) {
        return j.Next == 1 && j.Payload == Payload && j.Id == Id && j.To.Text == From.Text;
      });
  // What waits behind the reply going out to this address.
  const size_t waiting = sender ? sender->Owed - sender->Jobs.front().Left() : 0;
  if (queued) {
    line += " -> same reply already queued";
  } else if (sender && waiting + Payload->size() > fOptions.MaxOwedBytes) {
    line += " -> reply dropped (" + std::to_string(sender->Owed) +
            " bytes already owed to this address)";
  } else if (sender && sender->Jobs.size() >= CONST_BO_MAX_REPLIES_PER_ADDRESS) {
    line += " -> reply dropped (" + std::to_string(sender->Jobs.size()) +
            " replies already queued for this address)";
  } else if (C.QueuedReplies >= CONST_BO_MAX_QUEUED_REPLIES) {
    line += " -> reply dropped (queue full)";
  } else {
    TJob j;
    j.To = From;
    j.Id = std::string(Id);
    j.Count = EnvelopePartCount(Payload->size());
    j.Payload = std::move(Payload);
    line += " -> reply of " + std::to_string(j.Payload->size()) + " bytes in " +
            std::to_string(j.Count) + (j.Count == 1 ? " datagram" : " parts");
    if (!sender) {
      // Senders are keyed by address only, while each job keeps the full peer with its port. A new
      // address joins the end of Turns.
      sender = &C.Senders[address];
      C.Turns.push_back(address);
    }
    sender->Owed += j.Payload->size();
    sender->Jobs.push_back(std::move(j));
    ++C.QueuedReplies;
  }
}

void TBoServer::FinishBatch() {
  std::vector<THeld> held;
  // Both lists are swapped out before EndBatch, so the turn's records are consumed even if the
  // commit fails.
  held.swap(fHeld);
  std::vector<TTurnWrite> writes;
  writes.swap(fTurnWrites);
  if (fHandlers.EndBatch()) {
    for (THeld& h : held) {
      TChannel& c = fChannels[h.Channel];
      QueueReply(c, h.From, h.Id, std::move(h.Payload), h.Line);
      LogLine(c, h.From.Text, h.Line);
    }
    return;
  }
  // Nothing of the turn is stored: its writes wait before those already waiting (they came
  // first) and are tried again; the stations may send their facts again meanwhile.
  LogLine(fChannels[0], "-",
          "the turn's writes could not be committed (" + std::to_string(held.size()) +
              " confirmations withheld, " + std::to_string(writes.size()) +
              " reports to be tried again): " + fHandlers.StoreError());
  for (THeld& h : held) LogLine(fChannels[h.Channel], h.From.Text, h.Line + " -> not stored");
  const int64_t retry = MonotonicMs() + CONST_BO_RETRY_MS;
  // Walking backward and pushing to the front puts the failed writes at the head in their first
  // order. A numbered write whose key is already waiting is skipped.
  for (auto w = writes.rbegin(); w != writes.rend(); ++w) {
    TChannel& c = fChannels[w->Channel];
    TBoNumberedId n;
    const bool numbered = BoParseId(w->Id, n) == TBoIdKind::Numbered;
    std::string key = numbered ? w->From.Text + " " + w->Id : std::string();
    if (numbered && !c.DeferredKeys.insert(key).second) continue;  // a copy waits already
    if (c.Deferred.size() >= CONST_BO_MAX_DEFERRED) {
      LogLine(c, w->From.Text, "\"" + Preview(w->Id) + "\" dropped: the queue is full");
      continue;
    }
    c.Deferred.push_front(TDeferred{w->From, w->Id, w->Payload, std::move(key)});
    c.RetryAtMs = retry;
  }
}

bool TBoServer::RetryDeferred(TChannel& C, int64_t NowMs) {
  size_t done = 0;
  while (!C.Deferred.empty()) {
    const TDeferred& d = C.Deferred.front();
    // The size here is rebuilt as Id, ';' and payload, so it matches the datagram it came from.
    // LogRetry is false, so each retry does not add a log line.
    if (!Serve(C, d.From, d.Id, d.Payload, d.Id.size() + 1 + d.Payload.size(), false)) {
      C.RetryAtMs = NowMs + CONST_BO_RETRY_MS;  // still locked
      return false;
    }
    // The key is erased before pop_front, while d still refers to the live front element.
    if (!d.Key.empty()) C.DeferredKeys.erase(d.Key);
    C.Deferred.pop_front();
    // A turn handles a bounded number, so that the sockets are read meanwhile.
    if (!C.Deferred.empty() && ++done >= 256) {
      C.RetryAtMs = NowMs;
      return true;
    }
  }
  LogLine(C, "-", "database available again: the requests that waited are recorded");
  return true;
}

void TBoServer::Drain() {
  const int64_t until = MonotonicMs() + 5000;
  for (TChannel& c : fChannels)
    while (Receive(c, MonotonicMs()) > 0) {
    }
  for (TChannel& c : fChannels) {
    // All channels share one 5 s limit, counted from the start of Drain. A failed retry sleeps
    // CONST_BO_RETRY_MS before the next try.
    while (!c.Deferred.empty() && MonotonicMs() < until) {
      fHandlers.Maintain();  // an engine gone away may be back
      if (!RetryDeferred(c, MonotonicMs())) usleep(CONST_BO_RETRY_MS * 1000);
    }
    if (!c.Deferred.empty())
      LogLine(c, "-",
              "stopping: " + std::to_string(c.Deferred.size()) +
                  " requests still wait for the locked database and are not recorded");
  }
}

void TBoServer::Pump(TChannel& C, int64_t NowMs) {
  if (NowMs - C.WindowStartMs >= fOptions.PaceMs) {
    C.WindowStartMs = NowMs;
    C.WindowBytes = 0;
  }
  // The address whose turn it is gets one datagram of its oldest reply, then waits for every
  // other address's turn. Once the window's bytes are spent (the channel's, or the address's),
  // only one-datagram replies leave (in the same order): pacing is for the parts of long
  // replies. Each address is offered one turn per pass.
  size_t offered = 0;
  size_t pick = 0;
  // offered stops the loop when every address in Turns has been skipped for spent bytes. After
  // each send, offered and pick return to 0 and the address moves to the back, or leaves Turns
  // when its jobs are done.
  while (pick < C.Turns.size() && !C.Blocked && offered < C.Turns.size() * 2 + 1) {
    ++offered;
    const auto sender = C.Senders.find(C.Turns[pick]);
    TSender& s = sender->second;
    if (NowMs - s.WindowStartMs >= fOptions.PaceMs) {
      s.WindowStartMs = NowMs;
      s.WindowBytes = 0;
    }
    TJob& j = s.Jobs.front();
    const bool spent =
        C.WindowBytes >= fOptions.PaceBytes || s.WindowBytes >= fOptions.PaceBytesPerAddress;
    // A spent window holds only multi-part replies, so single-datagram replies keep leaving.
    // Example: with PaceBytes 10000, parts stop once the sends in a window total 10000 bytes or
    // more.
    if (spent && j.Count != 1) {
      ++pick;
      continue;
    }
    std::string dg = j.Count == 1 ? EnvelopeWhole(j.Id, *j.Payload)
                                  : EnvelopePart(j.Next, j.Count, j.Id, *j.Payload);
    // A sealed request's reply is sealed, each datagram on its own, with the request's key.
    bool sealed = true;
    if (!j.To.KeyId.empty()) {
      dg = fGate ? fGate->Seal(dg, j.To.KeyId, WallTimeMs()) : std::string();
      // An empty Seal result means the key can no longer seal. The job is abandoned below, and
      // Next is set past Count so the job is removed.
      sealed = !dg.empty();
    }
    const ssize_t n = !sealed
                          ? -1
                          : sendto(C.Fd, dg.data(), dg.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&j.To.Address), j.To.Length);
    const size_t before = j.Left();
    if (!sealed) {
      LogLine(C, j.To.Text,
              "reply \"" + j.Id + "\" abandoned at part " + std::to_string(j.Next) +
                  ": the key it was asked with is no longer valid");
      j.Next = j.Count + 1;
    } else if (n < 0) {
      // The same pick is tried again, using up another offer.
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        C.Blocked = true;
        return;
      }
      if (errno == ENOBUFS) {  // no room in the stack: try again in the next window
        // Marking the channel's window as spent makes the remaining parts wait for a new window.
        C.WindowBytes = fOptions.PaceBytes;
        return;
      }
      LogLine(C, j.To.Text,
              "reply \"" + j.Id + "\" abandoned at part " + std::to_string(j.Next) + ": " +
                  std::strerror(errno));
      j.Next = j.Count + 1;
    } else {
      C.WindowBytes += dg.size();
      s.WindowBytes += dg.size();
      ++j.Next;
    }
    // Owed drops by exactly what this step took from the job's Left(). After an abandon that is
    // all the job still owed.
    s.Owed -= before - j.Left();
    if (j.Next > j.Count) {
      s.Jobs.pop_front();
      --C.QueuedReplies;
    }
    std::string turn = std::move(C.Turns[pick]);
    C.Turns.erase(C.Turns.begin() + static_cast<std::ptrdiff_t>(pick));
    if (s.Jobs.empty())
      C.Senders.erase(sender);
    else
      C.Turns.push_back(std::move(turn));
    pick = 0;
    offered = 0;
  }
}

void TBoServer::ExpireReassemblies(TChannel& C, int64_t NowMs) {
  for (auto it = C.Pending.begin(); it != C.Pending.end();) {
    // LastMs is refreshed by every part, so a request expires only after
    // CONST_BO_REASSEMBLY_TIMEOUT_MS with no new part.
    if (NowMs - it->second.LastMs >= CONST_BO_REASSEMBLY_TIMEOUT_MS) {
      LogLine(C, it->first,
              "abandoned: request in parts incomplete (" +
                  std::to_string(it->second.Reassembly.Received()) + "/" +
                  std::to_string(it->second.Reassembly.Count()) + ")");
      C.PendingBytes -= it->second.Reassembly.Bytes();
      it = C.Pending.erase(it);
    } else {
      ++it;
    }
  }
}

// The faulty-network proxy: one poll loop in its own thread, POSIX sockets on loopback.
#include "udp_proxy.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <vector>

#include "lcommunicator_envelope.h"

namespace {

// A datagram longer than this is skipped. The receive buffer is one byte larger and MSG_TRUNC
// makes recvfrom return the real length, so an oversized datagram shows up as n > kMaxDatagram and
// is never cut short.
constexpr size_t kMaxDatagram = 65536;
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;
// A datagram held back for reordering goes anyway when nothing follows it within this time.
constexpr int64_t kReorderHoldMs = 30;
// Bounds of the record of the server's messages.
constexpr size_t kMaxServerMessages = 1000000;
// A server message whose joined text would grow past this many bytes has its join abandoned, so it
// is never recorded for ServerSent.
constexpr size_t kMaxServerMessageBytes = 64 * 1024 * 1024;

// Uses the steady clock, so due times and the lifetime limit are not moved by changes to the wall
// clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Port 0 asks bind for an ephemeral port; Start reads the chosen one back with getsockname.
sockaddr_in Loopback(uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Opens a non-blocking UDP socket bound to loopback. On failure it returns -1 with Error set, and
// a socket already opened is closed. The outcome of the buffer-size requests is not checked.
int OpenSocket(std::string& Error) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int size = kSocketBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  const sockaddr_in any = Loopback(0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    Error = std::string("bind: ") + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// A (length, hash) pair stands for a text, so two texts match only when both their lengths and
// their hashes agree. A match is therefore strong evidence of equal text, not proof.
std::pair<size_t, size_t> Fingerprint(std::string_view Text) {
  return {Text.size(), std::hash<std::string_view>()(Text)};
}

// The fingerprint of chunk K of N of message Id, as the chunks the server sent are kept.
std::pair<size_t, size_t> ChunkFingerprint(std::string_view Id, int32_t K, int32_t N,
                                           std::string_view Chunk) {
  // Builds "K;N;Id;Chunk". record keys each received part by its text after the first 8 bytes, and
  // lookups only succeed when that remainder has this same layout.
  std::string key = std::to_string(K) + ";" + std::to_string(N) + ";";
  key.append(Id).append(";").append(Chunk);
  return Fingerprint(key);
}

}  // namespace

// State of the loop, owned by the proxy thread alone.
struct TUdpFaultProxy::TImpl {
  // One queued copy of a datagram. Seq comes from a counter that only increases, so equal due
  // times are broken by queue order. A held-back datagram enqueued with the same Due as the one
  // released with it therefore always goes after it.
  struct THeld {
    int64_t Due = 0;
    uint64_t Seq = 0;
    int Dir = 0;  // 0: to the server, 1: to the client
    std::string Data;
    int64_t Message = -1;  // the server's long message it is a part of
    bool operator>(const THeld& o) const { return Due != o.Due ? Due > o.Due : Seq > o.Seq; }
  };
  // The single datagram per direction held back for reordering. Copies carries the duplicate
  // decision already drawn for it, and Since starts the kReorderHoldMs timeout.
  struct TBackSlot {
    std::string Data;
    int Copies = 1;
    int64_t Since = 0;
    int64_t Message = -1;
  };
  // A server message being joined from its parts, which the server sends in order.
  struct TJoin {
    // Next is the part number expected next. Count and Next are both 0 in a fresh entry, so a part
    // other than 1 with no join under way mismatches and is discarded.
    int32_t Count = 0;
    int32_t Next = 0;
    int64_t Message = -1;
    std::string Text;
  };

  // std::greater turns the heap into a min-heap, so top() is the earliest-due copy.
  std::priority_queue<THeld, std::vector<THeld>, std::greater<THeld>> Held;
  std::optional<TBackSlot> Back[2];
  // One generator per direction, so traffic one way never shifts the draws of the other.
  std::mt19937 Rng[2];
  uint64_t Seq = 0;
  int64_t Forwarded = 0;
  sockaddr_in Client{};
  bool HaveClient = false;
  std::map<std::string, TJoin> Joins;
  int64_t Messages = 0;  // long messages the server began
};

// Stop wakes and joins the thread before the sockets it uses are closed.
TUdpFaultProxy::~TUdpFaultProxy() {
  Stop();
}

// fOptions is written here before the thread starts, and Run reads it without the lock. It must
// not change while the thread runs.
bool TUdpFaultProxy::Start(const TOptions& Options, std::string& Error) {
  if (fThread.joinable()) {
    Error = "already started";
    return false;
  }
  if (Options.ServerPort == 0) {
    Error = "no server port";
    return false;
  }
  fOptions = Options;
  fFaults[0] = Options.ToServer;
  fFaults[1] = Options.ToClient;
  fCounts[0] = fCounts[1] = TUdpProxyCounts{};
  fServerMessages.clear();
  fServerChunks.clear();
  fDisturbed.clear();
  fFront = OpenSocket(Error);
  if (fFront < 0) return false;
  fBack = OpenSocket(Error);
  // Error is empty here only when pipe2 failed, because OpenSocket has already set it for a bad
  // socket.
  if (fBack < 0 || pipe2(fWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (Error.empty()) Error = std::string("pipe: ") + std::strerror(errno);
    Stop();
    return false;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(fFront, reinterpret_cast<sockaddr*>(&local), &len);
  fPort = ntohs(local.sin_port);
  fRunning = true;
  // Started last, once the sockets, pipe and port are in place.
  fThread = std::thread([this] { Run(); });
  return true;
}

// Writing a byte to the pipe makes poll report fds[2], and Run leaves its loop. The join then
// follows. A second call finds every descriptor at -1 and the thread no longer joinable, so it
// does nothing.
void TUdpFaultProxy::Stop() {
  if (fWake[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(fWake[1], &c, 1);
  }
  if (fThread.joinable()) fThread.join();
  fRunning = false;
  for (int* fd : {&fFront, &fBack, &fWake[0], &fWake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// The client's address is copied under the lock and the send happens outside it. It goes out on
// fFront, the socket the proxy thread also writes from.
bool TUdpFaultProxy::InjectToClient(const std::string& Data) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    if (fClientPort == 0 || fFront < 0) return false;
    to.sin_addr.s_addr = fClientAddress;
    to.sin_port = fClientPort;
  }
  return sendto(fFront, Data.data(), Data.size(), MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(&to),
                sizeof to) == static_cast<ssize_t>(Data.size());
}

void TUdpFaultProxy::SetFaults(const TUdpFaults& ToServer, const TUdpFaults& ToClient) {
  std::lock_guard<std::mutex> lock(fMutex);
  fFaults[0] = ToServer;
  fFaults[1] = ToClient;
}

TUdpProxyCounts TUdpFaultProxy::ToServer() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fCounts[0];
}

TUdpProxyCounts TUdpFaultProxy::ToClient() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fCounts[1];
}

// Builds "Id;Payload" the same way record builds a joined message, as the Id, a semicolon and the
// chunks in order, and looks up its fingerprint.
bool TUdpFaultProxy::ServerSent(std::string_view Id, std::string_view Payload) const {
  std::string whole;
  whole.reserve(Id.size() + 1 + Payload.size());
  whole.append(Id).append(";").append(Payload);
  std::lock_guard<std::mutex> lock(fMutex);
  return fServerMessages.count(Fingerprint(whole)) > 0;
}

bool TUdpFaultProxy::ServerSentChunk(std::string_view Id, int32_t K, int32_t N,
                                     std::string_view Chunk) const {
  const auto key = ChunkFingerprint(Id, K, N, Chunk);
  std::lock_guard<std::mutex> lock(fMutex);
  return fServerChunks.count(key) > 0;
}

// Only the latest 64 messages that sent this exact chunk are checked, because record trims older
// senders.
bool TUdpFaultProxy::ChunkOfDisturbedMessage(std::string_view Id, int32_t K, int32_t N,
                                             std::string_view Chunk) const {
  const auto key = ChunkFingerprint(Id, K, N, Chunk);
  std::lock_guard<std::mutex> lock(fMutex);
  const auto it = fServerChunks.find(key);
  if (it == fServerChunks.end()) return false;
  for (int64_t m : it->second)
    if (fDisturbed.count(m)) return true;
  return false;
}

int64_t TUdpFaultProxy::ServerMessages() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return static_cast<int64_t>(fServerMessages.size());
}

void TUdpFaultProxy::Run() {
  TImpl s;
  // Seeds differ per direction: Seed 1 gives 3 toward the server and 4 toward the client.
  s.Rng[0].seed(fOptions.Seed * 2 + 1);
  s.Rng[1].seed(fOptions.Seed * 2 + 2);
  const sockaddr_in server = Loopback(fOptions.ServerPort);
  std::vector<char> buffer(kMaxDatagram + 1);
  const int64_t start = NowMs();

  // Field is a pointer to a TUdpProxyCounts member, so one helper updates any counter under the
  // lock.
  auto count = [&](int Dir, auto Field, int64_t N = 1) {
    std::lock_guard<std::mutex> lock(fMutex);
    fCounts[Dir].*Field += N;
  };
  // A part of a server message that may now come late or not at all.
  auto disturb = [&](int Dir, int64_t Message) {
    // Only long messages on their way to the client are tracked; message -1 marks anything else.
    if (Dir != 1 || Message < 0) return;
    std::lock_guard<std::mutex> lock(fMutex);
    fDisturbed.insert(Message);
  };

  auto sendOne = [&](const TImpl::THeld& h) {
    // A datagram for a client not yet heard is discarded without touching any counter or
    // Forwarded.
    if (h.Dir == 1 && !s.HaveClient) return;
    const sockaddr_in& to = h.Dir == 0 ? server : s.Client;
    const int fd = h.Dir == 0 ? fBack : fFront;
    const ssize_t n = sendto(fd, h.Data.data(), h.Data.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // Every attempt counts toward MaxDatagrams, whether the send worked or not.
    ++s.Forwarded;
    if (n == static_cast<ssize_t>(h.Data.size())) {
      count(h.Dir, &TUdpProxyCounts::Sent);
      if (fOptions.OnDatagram) fOptions.OnDatagram(h.Dir, true, h.Data);
      return;
    }
    // A send the stack refuses is a loss like any other.
    count(h.Dir, &TUdpProxyCounts::Dropped);
    disturb(h.Dir, h.Message);
    if (h.Data.rfind("partiel;", 0) == 0) count(h.Dir, &TUdpProxyCounts::DroppedParts);
  };

  // Each copy is checked against MaxHeld on its own, so of a duplicated pair one copy may be
  // queued and the other dropped.
  auto enqueue = [&](int Dir, const std::string& Data, int64_t Due, int Copies, int64_t Message) {
    for (int i = 0; i < Copies; ++i) {
      if (s.Held.size() >= fOptions.MaxHeld) {
        count(Dir, &TUdpProxyCounts::Dropped);
        disturb(Dir, Message);
        if (Data.rfind("partiel;", 0) == 0) count(Dir, &TUdpProxyCounts::DroppedParts);
        continue;
      }
      s.Held.push(TImpl::THeld{Due, s.Seq++, Dir, Data, Message});
    }
  };

  // The server's messages, joined from their parts, for ServerSent. Returns the number of the
  // long message a part belongs to (-1 for anything else).
  auto record = [&](std::string_view Text) -> int64_t {
    std::string whole;
    int64_t message = -1;
    const TDatagram d = ParseDatagram(Text);
    if (d.Kind == TDatagramKind::BadPart) return -1;
    if (d.Kind == TDatagramKind::Part) {
      const int32_t k = d.Number;
      const int32_t n = d.Count;
      const std::string id(d.Id);
      const std::string_view chunk = d.Payload;
      // A part 1 always restarts the join under its Id and takes a new message number, even when
      // an older join was unfinished.
      TImpl::TJoin& j = s.Joins[id];
      if (k == 1) {
        j.Count = n;
        j.Next = 1;
        j.Message = s.Messages++;
        j.Text = id + ";";
      }
      message = j.Message;
      {
        std::lock_guard<std::mutex> lock(fMutex);
        const std::pair<size_t, size_t> key = Fingerprint(Text.substr(8));
        // Once the record is full, new chunks are no longer added, but chunks already known still
        // get their senders updated.
        if (fServerChunks.size() < kMaxServerMessages || fServerChunks.count(key)) {
          // The latest senders of a chunk that many messages repeat.
          std::vector<int64_t>& senders = fServerChunks[key];
          if (senders.size() >= 64) senders.erase(senders.begin());
          senders.push_back(message);
        }
      }
      // A part out of order, a changed count or excess size abandons the join. The message number
      // is still returned, so the part can be marked disturbed.
      if (k != j.Next || n != j.Count || j.Text.size() + chunk.size() > kMaxServerMessageBytes) {
        s.Joins.erase(id);
        return message;
      }
      j.Text.append(chunk);
      // With N = 3, parts 1, 2 and 3 bring Next to 4, which is past Count, so the join completes.
      if (++j.Next <= j.Count) return message;
      whole = std::move(j.Text);
      s.Joins.erase(id);
    } else if (d.Kind == TDatagramKind::Whole) {
      whole.assign(Text);
    } else {
      return -1;
    }
    std::lock_guard<std::mutex> lock(fMutex);
    if (fServerMessages.size() < kMaxServerMessages) fServerMessages.insert(Fingerprint(whole));
    return message;
  };

  // The fate of one datagram: five draws each time, so that it depends on its rank alone.
  auto process = [&](int Dir, std::string Data, int64_t Now, int64_t Message) {
    TUdpFaults f;
    {
      std::lock_guard<std::mutex> lock(fMutex);
      f = fFaults[Dir];
      ++fCounts[Dir].Received;
    }
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::mt19937& r = s.Rng[Dir];
    const double drop = u(r), dup = u(r), reorder = u(r), delay = u(r);
    const int64_t delayMs =
        1 + static_cast<int64_t>(r() % static_cast<uint32_t>(std::max(1, f.MaxDelayMs)));
    if (drop < f.Drop) {
      count(Dir, &TUdpProxyCounts::Dropped);
      disturb(Dir, Message);
      if (Data.rfind("partiel;", 0) == 0) count(Dir, &TUdpProxyCounts::DroppedParts);
      return;
    }
    const int copies = dup < f.Duplicate ? 2 : 1;
    if (copies > 1) count(Dir, &TUdpProxyCounts::Duplicated);
    int64_t due = Now;
    if (delay < f.Delay) {
      due += delayMs;
      count(Dir, &TUdpProxyCounts::Delayed);
      disturb(Dir, Message);
    }
    // When the slot is already taken, the new datagram is not held; it goes out normally and
    // releases the held one. A delay drawn for a held datagram is counted, but its due time is
    // lost: when it is released it takes the due time of the datagram that frees it or of the
    // timeout.
    if (reorder < f.Reorder && !s.Back[Dir]) {
      s.Back[Dir] = TImpl::TBackSlot{std::move(Data), copies, Now, Message};
      disturb(Dir, Message);
      return;
    }
    enqueue(Dir, Data, due, copies, Message);
    if (s.Back[Dir]) {
      // The held-back datagram goes right after this one.
      enqueue(Dir, s.Back[Dir]->Data, due, s.Back[Dir]->Copies, s.Back[Dir]->Message);
      count(Dir, &TUdpProxyCounts::Reordered);
      s.Back[Dir].reset();
    }
  };

  auto readAll = [&](int Fd, int Dir) {
    // At most 256 datagrams are read per wake-up, so one busy side cannot starve the other or the
    // queue.
    for (int i = 0; i < 256; ++i) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(Fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (len != sizeof from || from.sin_family != AF_INET ||
          (ntohl(from.sin_addr.s_addr) >> 24) != 127)
        continue;  // loopback senders only
      if (static_cast<size_t>(n) > kMaxDatagram) continue;
      if (Dir == 1) {
        // Only the server is heard on its side.
        if (from.sin_port != server.sin_port || from.sin_addr.s_addr != server.sin_addr.s_addr)
          continue;
      } else {
        // The latest sender is the client (a link that reconnects gets a new port).
        s.Client = from;
        s.HaveClient = true;
        std::lock_guard<std::mutex> lock(fMutex);
        fClientAddress = from.sin_addr.s_addr;
        fClientPort = from.sin_port;
      }
      std::string data(buffer.data(), static_cast<size_t>(n));
      if (fOptions.OnDatagram) fOptions.OnDatagram(Dir, false, data);
      // The server's datagrams are recorded before their fate is drawn, so ServerSent reflects
      // what the server sent, including what the proxy then drops.
      const int64_t message = Dir == 1 ? record(data) : -1;
      process(Dir, std::move(data), NowMs(), message);
    }
  };

  while (true) {
    int64_t now = NowMs();
    if (now - start >= fOptions.MaxLifetimeMs || s.Forwarded >= fOptions.MaxDatagrams) break;
    // Sleeps at most 100 ms, and never past the lifetime. It wakes earlier for the first due copy
    // and for any back slot whose hold expires.
    int64_t wait = std::min<int64_t>(100, fOptions.MaxLifetimeMs - (now - start));
    if (!s.Held.empty()) wait = std::min(wait, std::max<int64_t>(0, s.Held.top().Due - now));
    for (const auto& b : s.Back)
      if (b) wait = std::min(wait, std::max<int64_t>(0, b->Since + kReorderHoldMs - now));
    pollfd fds[3] = {{fFront, POLLIN, 0}, {fBack, POLLIN, 0}, {fWake[0], POLLIN, 0}};
    const int rc = poll(fds, 3, static_cast<int>(std::max<int64_t>(0, wait)));
    if (rc < 0 && errno != EINTR) break;
    // Anything on the wake pipe means Stop was called.
    if (rc > 0 && fds[2].revents != 0) break;
    if (rc > 0 && (fds[0].revents & POLLIN)) readAll(fFront, 0);
    if (rc > 0 && (fds[1].revents & POLLIN)) readAll(fBack, 1);
    now = NowMs();
    for (int d = 0; d < 2; ++d) {
      // Nothing came after it: it goes late rather than out of order.
      if (s.Back[d] && now - s.Back[d]->Since >= kReorderHoldMs) {
        enqueue(d, s.Back[d]->Data, now, s.Back[d]->Copies, s.Back[d]->Message);
        count(d, &TUdpProxyCounts::Delayed);
        s.Back[d].reset();
      }
    }
    // Sending stops at MaxDatagrams, and the next turn of the loop then ends the thread.
    while (!s.Held.empty() && s.Held.top().Due <= now && s.Forwarded < fOptions.MaxDatagrams) {
      sendOne(s.Held.top());
      s.Held.pop();
    }
  }
  // Cleared when the loop ends on its own too, so Running turns false after the lifetime or the
  // datagram limit.
  fRunning = false;
}

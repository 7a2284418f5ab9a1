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

namespace {

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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

// At most 40 bytes of outside text, for a log line.
std::string Preview(std::string_view s) {
  if (s.size() <= 40) return std::string(s);
  return std::string(s.substr(0, 40)) + "...";
}

constexpr size_t kReceiveBufferSize = 65536;
constexpr int kMaxDatagramsPerTurn = 64;
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

}  // namespace

TBoServer::TBoServer(TBoHandlers& Handlers, TBoServerOptions Options, std::ostream& Log)
    : fHandlers(Handlers), fOptions(std::move(Options)), fLog(Log) {
  fChannels[0].Role = TBoRole::Articles;
  fChannels[1].Role = TBoRole::Gestion;
  fChannels[2].Role = TBoRole::Compta;
  fReceiveBuffer.resize(kReceiveBufferSize);
  if (fOptions.PaceBytes == 0) fOptions.PaceBytes = 1;
  if (fOptions.PaceMs < 1) fOptions.PaceMs = 1;
  if (fOptions.Allow.Empty())
    fOptions.Allow = BoDefaultAllowList(fOptions.BindAddress, BoInterfaceNetworks());
}

size_t TBoServer::TJob::Left() const {
  const size_t sent = static_cast<size_t>(Next - 1) * CONST_MESSAGE_MAX_SIZE;
  return sent >= Payload->size() ? 0 : Payload->size() - sent;
}

TBoServer::~TBoServer() {
  for (TChannel& c : fChannels)
    if (c.Fd >= 0) close(c.Fd);
}

bool TBoServer::Bind(std::string& Error) {
  for (size_t i = 0; i < fChannels.size(); ++i) {
    TChannel& c = fChannels[i];
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(fOptions.Ports[i]);
    const int gai = getaddrinfo(fOptions.BindAddress.c_str(), port.c_str(), &hints, &res);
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
      Error = std::string(BoRoleName(c.Role)) + " server: cannot bind " + fOptions.BindAddress +
              ":" + port + ": " + std::strerror(errno);
      return false;
    }
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    getsockname(c.Fd, reinterpret_cast<sockaddr*>(&local), &len);
    c.Port = local.ss_family == AF_INET6
                 ? ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port)
                 : ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
  }
  return true;
}

uint16_t TBoServer::Port(TBoRole Role) const {
  return fChannels[static_cast<size_t>(Role)].Port;
}

void TBoServer::LogLine(const TChannel& C, const std::string& Peer, const std::string& Text) {
  // Outside bytes may reach the text: the line stays one line of printable ASCII.
  std::string line;
  line.reserve(Text.size());
  for (unsigned char c : Text) {
    if (c >= 32 && c < 127) {
      line.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      line += "\\x";
      line.push_back(kHex[c >> 4]);
      line.push_back(kHex[c & 15]);
    }
  }
  fLog << BoRoleName(C.Role) << ' ' << Peer << ' ' << line << std::endl;
}

int TBoServer::Run(int StopFd) {
  while (true) {
    int64_t now = MonotonicMs();
    std::array<pollfd, 4> fds{};
    int64_t wait = -1;
    for (size_t i = 0; i < fChannels.size(); ++i) {
      const TChannel& c = fChannels[i];
      fds[i].fd = c.Fd;
      fds[i].events = static_cast<short>(POLLIN | (c.Blocked ? POLLOUT : 0));
      const int64_t w = WaitMs(c, now);
      if (w >= 0) wait = wait < 0 ? w : std::min(wait, w);
    }
    fds[3].fd = StopFd;
    fds[3].events = POLLIN;
    const int rc = poll(fds.data(), fds.size(), static_cast<int>(wait));
    if (rc < 0) {
      if (errno == EINTR) continue;
      fLog << "poll failed: " << std::strerror(errno) << std::endl;
      return 1;
    }
    if (fds[3].revents != 0) return 0;
    now = MonotonicMs();
    for (size_t i = 0; i < fChannels.size(); ++i) {
      TChannel& c = fChannels[i];
      if (fds[i].revents & POLLOUT) c.Blocked = false;
      if (fds[i].revents & (POLLIN | POLLERR)) Receive(c, now);
      ExpireReassemblies(c, now);
    }
    for (TChannel& c : fChannels) Pump(c, now);
  }
}

int64_t TBoServer::WaitMs(const TChannel& C, int64_t NowMs) const {
  int64_t w = C.Pending.empty() ? -1 : 1000;
  if (C.Turns.empty() || C.Blocked) return w;
  if (NowMs - C.WindowStartMs >= fOptions.PaceMs || C.WindowBytes < fOptions.PaceBytes) return 0;
  const int64_t left = std::max<int64_t>(1, C.WindowStartMs + fOptions.PaceMs - NowMs);
  return w < 0 ? left : std::min(w, left);
}

void TBoServer::Receive(TChannel& C, int64_t NowMs) {
  for (int i = 0; i < kMaxDatagramsPerTurn; ++i) {
    TPeer from;
    from.Length = sizeof from.Address;
    const ssize_t n =
        recvfrom(C.Fd, fReceiveBuffer.data(), fReceiveBuffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                 reinterpret_cast<sockaddr*>(&from.Address), &from.Length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nothing more; other errors (ICMP reports) are not ours to act on
    }
    from.Text = PeerText(from.Address);
    if (!fOptions.Allow.Allows(from.Address)) {
      ++fRefused;
      // One line per address (not per port or datagram): a flood must not fill the log.
      const std::string address = from.Text.substr(0, from.Text.rfind(':'));
      if (fRefusedLogged.size() < CONST_BO_MAX_REFUSED_LOGGED &&
          fRefusedLogged.insert(address).second)
        LogLine(C, from.Text,
                "refused: sender outside the allowed networks (" + std::to_string(fRefused) +
                    " datagrams refused so far)");
      continue;
    }
    if (static_cast<size_t>(n) > fReceiveBuffer.size()) {
      LogLine(C, from.Text, "dropped: datagram of " + std::to_string(n) + " bytes is too long");
      continue;
    }
    HandleDatagram(C, from, std::string_view(fReceiveBuffer.data(), static_cast<size_t>(n)), NowMs);
  }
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
  auto it = C.Pending.find(From.Text);
  if (it == C.Pending.end()) {
    if (C.Pending.size() >= CONST_BO_MAX_PENDING_SENDERS) {
      auto oldest = std::min_element(C.Pending.begin(), C.Pending.end(), [](auto& a, auto& b) {
        return a.second.LastMs < b.second.LastMs;
      });
      LogLine(C, oldest->first, "abandoned: request in parts (too many senders)");
      C.Pending.erase(oldest);
    }
    it = C.Pending.emplace(From.Text, TPending{}).first;
  }
  it->second.LastMs = NowMs;
  std::string whole;
  switch (it->second.Reassembly.Add(d, whole)) {
    case TEnvelopeReassembly::TResult::Pending:
      return;
    case TEnvelopeReassembly::TResult::Rejected:
      C.Pending.erase(it);
      LogLine(C, From.Text, "dropped: part rejected by the reassembly");
      return;
    case TEnvelopeReassembly::TResult::Complete:
      break;
  }
  C.Pending.erase(it);
  const size_t p = whole.find(';');
  const std::string_view w(whole);
  if (p == std::string::npos) {
    LogLine(C, From.Text, "dropped: reassembled request without separator");
    return;
  }
  HandleRequest(C, From, w.substr(0, p), w.substr(p + 1), whole.size());
}

void TBoServer::HandleRequest(TChannel& C, const TPeer& From, std::string_view Id,
                              std::string_view Payload, size_t Bytes) {
  TBoReply r = fHandlers.Handle(C.Role, Id, Payload, From.Text);
  std::string line = "\"" + Preview(Id) + "\" " + std::to_string(Bytes) + " bytes: " + r.Note;
  if (r.Payload) {
    auto found = C.Senders.find(From.Text);
    TSender* sender = found == C.Senders.end() ? nullptr : &found->second;
    // The same shared reply still waiting whole for the same sender goes out once.
    const bool queued =
        sender && std::any_of(sender->Jobs.begin(), sender->Jobs.end(), [&](const TJob& j) {
          return j.Next == 1 && j.Payload == r.Payload && j.Id == Id;
        });
    // What waits behind the reply going out to this sender.
    const size_t waiting = sender ? sender->Owed - sender->Jobs.front().Left() : 0;
    if (queued) {
      line += " -> same reply already queued";
    } else if (sender && waiting + r.Payload->size() > fOptions.MaxOwedBytes) {
      line += " -> reply dropped (" + std::to_string(sender->Owed) +
              " bytes already owed to this sender)";
    } else if (C.QueuedReplies >= CONST_BO_MAX_QUEUED_REPLIES) {
      line += " -> reply dropped (queue full)";
    } else {
      TJob j;
      j.To = From;
      j.Id = std::string(Id);
      j.Count = EnvelopePartCount(r.Payload->size());
      j.Payload = std::move(r.Payload);
      line += " -> reply of " + std::to_string(j.Payload->size()) + " bytes in " +
              std::to_string(j.Count) + (j.Count == 1 ? " datagram" : " parts");
      if (!sender) {
        sender = &C.Senders[From.Text];
        C.Turns.push_back(From.Text);
      }
      sender->Owed += j.Payload->size();
      sender->Jobs.push_back(std::move(j));
      ++C.QueuedReplies;
    }
  } else {
    line += " (no reply)";
  }
  LogLine(C, From.Text, line);
}

void TBoServer::Pump(TChannel& C, int64_t NowMs) {
  while (!C.Turns.empty() && !C.Blocked) {
    if (NowMs - C.WindowStartMs >= fOptions.PaceMs) {
      C.WindowStartMs = NowMs;
      C.WindowBytes = 0;
    }
    // The sender whose turn it is gets one datagram of its oldest reply, then waits for
    // every other sender's turn. Once the window's bytes are spent, only one-datagram
    // replies leave (in the same order): pacing is for the parts of long replies.
    size_t pick = 0;
    if (C.WindowBytes >= fOptions.PaceBytes) {
      while (pick < C.Turns.size() && C.Senders.at(C.Turns[pick]).Jobs.front().Count != 1) ++pick;
      if (pick == C.Turns.size()) return;
    }
    const auto sender = C.Senders.find(C.Turns[pick]);
    TSender& s = sender->second;
    TJob& j = s.Jobs.front();
    const std::string dg = j.Count == 1 ? EnvelopeWhole(j.Id, *j.Payload)
                                        : EnvelopePart(j.Next, j.Count, j.Id, *j.Payload);
    const ssize_t n = sendto(C.Fd, dg.data(), dg.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&j.To.Address), j.To.Length);
    const size_t before = j.Left();
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        C.Blocked = true;
        return;
      }
      if (errno == ENOBUFS) {  // no room in the stack: try again in the next window
        C.WindowBytes = fOptions.PaceBytes;
        return;
      }
      LogLine(C, j.To.Text,
              "reply \"" + j.Id + "\" abandoned at part " + std::to_string(j.Next) + ": " +
                  std::strerror(errno));
      j.Next = j.Count + 1;
    } else {
      C.WindowBytes += dg.size();
      ++j.Next;
    }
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
  }
}

void TBoServer::ExpireReassemblies(TChannel& C, int64_t NowMs) {
  for (auto it = C.Pending.begin(); it != C.Pending.end();) {
    if (NowMs - it->second.LastMs >= CONST_BO_REASSEMBLY_TIMEOUT_MS) {
      LogLine(C, it->first,
              "abandoned: request in parts incomplete (" +
                  std::to_string(it->second.Reassembly.Received()) + "/" +
                  std::to_string(it->second.Reassembly.Count()) + ")");
      it = C.Pending.erase(it);
    } else {
      ++it;
    }
  }
}

// A bare UDP socket on loopback, as a desk or a stranger uses one without the station's library:
// datagrams to a local port, and the next one read back.
#pragma once
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "udp_stamped.h"

class TLoopbackUdp {
 public:
  struct TOptions {
    const char* address = "127.0.0.1";  // the address it is bound to (port chosen by the system)
    bool nonBlocking = false;           // a send to a full buffer fails instead of waiting
    int receiveBuffer = 0;              // SO_RCVBUF in bytes, when not 0
    bool receiveStamps = false;         // the kernel stamps each datagram's arrival
  };

  TLoopbackUdp() : TLoopbackUdp(TOptions{}) {}
  explicit TLoopbackUdp(const TOptions& Options) {
    fFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (Options.nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (Options.receiveBuffer > 0)
      setsockopt(fFd, SOL_SOCKET, SO_RCVBUF, &Options.receiveBuffer, sizeof Options.receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, Options.address, &a.sin_addr);
    bound = fFd >= 0 && bind(fFd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    if (Options.receiveStamps) EnableReceiveStamps(fFd);
  }
  ~TLoopbackUdp() {
    if (fFd >= 0) close(fFd);
  }
  TLoopbackUdp(const TLoopbackUdp&) = delete;
  TLoopbackUdp& operator=(const TLoopbackUdp&) = delete;

  // Text as one datagram to Port on 127.0.0.1 (Flags added to MSG_NOSIGNAL); true when the
  // stack took all of it.
  bool SendText(uint16_t Port, const std::string& Text, int Flags = 0) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fFd, Text.data(), Text.size(), MSG_NOSIGNAL | Flags,
                  reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(Text.size());
  }

  // The next datagram, waiting up to Ms.
  std::optional<std::string> Next(int Ms) const {
    pollfd p{fFd, POLLIN, 0};
    if (poll(&p, 1, Ms) <= 0) return std::nullopt;
    std::string buf(70000, '\0');
    const ssize_t n = recv(fFd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

  int Fd() const { return fFd; }
  bool bound = false;

 private:
  int fFd = -1;
};

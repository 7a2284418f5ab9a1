// Reading a UDP datagram with the time it reached the socket (the kernel's receive timestamp),
// so that tests and benchmarks order or time datagrams by arrival, not by when they got round
// to reading them. The socket must have SO_TIMESTAMPNS set (EnableReceiveStamps).
#pragma once
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <string>

inline void EnableReceiveStamps(int Fd) {
  const int on = 1;
  setsockopt(Fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

// One datagram into Buffer (resized to it), without waiting. AtNs: its arrival on the
// CLOCK_REALTIME scale, in nanoseconds (the time of the call when the kernel gave none).
// False when nothing is waiting.
inline bool ReceiveStamped(int Fd, std::string& Buffer, int64_t& AtNs) {
  Buffer.resize(65536);
  iovec io{Buffer.data(), Buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  const ssize_t n = recvmsg(Fd, &m, MSG_DONTWAIT);
  if (n < 0) return false;
  Buffer.resize(static_cast<size_t>(n));
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
  AtNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
}

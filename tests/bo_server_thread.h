// The back office's three servers on ephemeral loopback ports, served from a thread of the
// test until Stop.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "server.h"

class TBoServerThread {
 public:
  TBoServerThread() = default;
  TBoServerThread(const TBoServerThread&) = delete;
  TBoServerThread& operator=(const TBoServerThread&) = delete;
  ~TBoServerThread() { Stop(); }

  // The servers over Handlers, logging to Log, bound but not served yet.
  void Bind(TBoHandlers& Handlers, std::ostream& Log) {
    TBoServerOptions o;
    o.Ports = {0, 0, 0};
    fServer = std::make_unique<TBoServer>(Handlers, o, Log);
    std::string error;
    ASSERT_TRUE(fServer->Bind(error)) << error;
    ASSERT_EQ(pipe(fStop), 0);
  }
  void Serve() {
    fThread = std::thread([this] { fServer->Run(fStop[0]); });
  }
  // The thread told to end and joined; the servers stay bound.
  void Stop() {
    if (fThread.joinable()) {
      const char c = 1;
      EXPECT_EQ(write(fStop[1], &c, 1), 1);
      fThread.join();
    }
    for (int& fd : fStop) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  uint16_t Port(TBoRole Role) const { return fServer->Port(Role); }

 private:
  std::unique_ptr<TBoServer> fServer;
  std::thread fThread;
  int fStop[2] = {-1, -1};
};

// A station's side of the back office's servers for tests: raw datagrams to a server port and
// the replies read back, and the servers' log as their thread writes it.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "lcommunicator_envelope.h"
#include "loopback_udp.h"

// The servers' log, written by their thread and read by the test's.
class TLockedLog : public std::streambuf {
 public:
  std::string Text() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fText;
  }
  size_t Count(const std::string& Needle) {
    const std::string t = Text();
    size_t n = 0;
    for (size_t p = t.find(Needle); p != std::string::npos; p = t.find(Needle, p + 1)) ++n;
    return n;
  }

 protected:
  int overflow(int c) override {
    std::lock_guard<std::mutex> lock(fMutex);
    if (c != EOF) fText.push_back(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(fMutex);
    fText.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::mutex fMutex;
  std::string fText;
};

// A station's socket on loopback: raw datagrams to a server port, replies read back.
class TDesk : public TLoopbackUdp {
 public:
  void Send(uint16_t Port, const std::string& Text) { ASSERT_TRUE(SendText(Port, Text)); }
  void Send(uint16_t Port, const std::string& Id, const std::string& Payload) {
    Send(Port, EnvelopeWhole(Id, Payload));
  }
  // The next datagram, within TimeoutMs.
  std::optional<std::string> Next(int TimeoutMs = 5000) { return TLoopbackUdp::Next(TimeoutMs); }
  // The next whole message "Id;payload" (parts joined), within TimeoutMs; Parts counts its
  // datagrams and PartIds collects the Id each part carried.
  std::optional<std::string> Message(int* Parts = nullptr,
                                     std::vector<std::string>* PartIds = nullptr) {
    TEnvelopeReassembly r;
    int parts = 0;
    while (auto dg = Next()) {
      const TDatagram d = ParseDatagram(*dg);
      ++parts;
      if (d.Kind == TDatagramKind::Whole) {
        if (Parts) *Parts = parts;
        return dg;
      }
      if (d.Kind != TDatagramKind::Part) continue;
      if (PartIds) PartIds->emplace_back(d.Id);
      std::string whole;
      if (r.Add(d, whole) == TEnvelopeReassembly::TResult::Complete) {
        if (Parts) *Parts = parts;
        return whole;
      }
    }
    return std::nullopt;
  }
};

// The UDP socket seam of the server link, driven by the event loop of the user-interface
// thread. Only datagrams from the configured address and port are heard; every send goes there.
// TScriptedUdpComponent is an in-memory component for tests: sends are recorded and answered
// by a script; received datagrams are pushed by the test.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lbase_unit.h"
#include "lclock_unit.h"

class IUdpComponent : public TObject {
 public:
  using TEvent = std::function<void(IUdpComponent* ASocket)>;
  using TErrorEvent = std::function<void(IUdpComponent* ASocket, const std::string& Text)>;

  // Sets up a datagram socket whose destination is Address:Port and marks it connected; no
  // datagram is exchanged. False when it cannot be set up. Calling it again replaces the socket.
  virtual bool Connect(const std::string& Address, uint16_t Port) = 0;
  // True while the socket exists and is marked connected.
  virtual bool Connected() const = 0;
  // Sends Text as one datagram. Returns its length when sent, 0 when refused for now (not
  // connected, no room: a can-send event follows when room is back), -1 when the transport
  // failed. A component should not throw; the link treats a throw like -1.
  virtual int32_t SendMessage(const std::string& Text) = 0;
  // One received datagram's text, or "" when none is waiting.
  virtual std::string GetMessage() = 0;
  // When the datagram last returned by GetMessage reached the socket, as a Clock() tick. A
  // window busy for a while reads datagrams late; this says when they came. A component that
  // cannot tell gives the time of reading.
  virtual uint64_t ArrivalTick() const { return Clock().TickMs(); }

  // Raised while a datagram is waiting (once per datagram).
  TEvent OnReceive;
  // Raised when the socket can take data again after a refusal.
  TEvent OnCanSend;
  // Raised when the system reports the server's port unreachable (nothing listens there).
  TEvent OnRefused;
  // Transport errors, for whoever wants them traced; the link does not use it.
  TErrorEvent OnError;
};

class TScriptedUdpComponent : public IUdpComponent {
 public:
  // Script of send results, consumed one per SendMessage: kAccept sends the whole text,
  // kRefuse returns 0, kFail returns -1, kThrow throws. Accepts when the script is empty.
  enum TSendResult { kAccept, kRefuse, kFail, kThrow };

  bool Connect(const std::string& Address, uint16_t Port) override {
    ++connectCalls;
    address = Address;
    port = Port;
    connected = connectResult;
    return connectResult;
  }
  bool Connected() const override { return connected; }
  int32_t SendMessage(const std::string& Text) override {
    ++sendCalls;
    TSendResult r = kAccept;
    if (!script.empty()) {
      r = script.front();
      script.pop_front();
    }
    if (r == kThrow) throw std::runtime_error("scripted send failure");
    if (r == kFail) return -1;
    if (r == kRefuse || !connected) return 0;
    sent.push_back(Text);
    return static_cast<int32_t>(Text.size());
  }
  std::string GetMessage() override {
    if (incoming.empty()) return std::string();
    std::string s = std::move(incoming.front());
    incoming.pop_front();
    fArrival = arrivals.empty() ? Clock().TickMs() : arrivals.front();
    if (!arrivals.empty()) arrivals.pop_front();
    return s;
  }
  uint64_t ArrivalTick() const override { return fArrival; }

  // A datagram from the configured peer arrives now: queued, then the receive event is raised.
  void Deliver(const std::string& Text) { Deliver(Text, Clock().TickMs()); }
  // The same for a datagram that reached the socket at tick Arrived (it was read later).
  void Deliver(const std::string& Text, uint64_t Arrived) {
    incoming.push_back(Text);
    arrivals.push_back(Arrived);
    if (OnReceive) OnReceive(this);
  }
  // A datagram from another sender: the component discards it, nothing is raised.
  void DeliverFromStranger(const std::string&) { ++discarded; }
  void RaiseCanSend() {
    if (OnCanSend) OnCanSend(this);
  }
  // The system reports the server's port unreachable.
  void RaiseRefused() {
    if (OnRefused) OnRefused(this);
  }

  bool connectResult = true;
  bool connected = false;
  int32_t connectCalls = 0;
  int32_t sendCalls = 0;
  int32_t discarded = 0;
  std::string address;
  uint16_t port = 0;
  std::deque<TSendResult> script;
  std::vector<std::string> sent;
  std::deque<std::string> incoming;
  std::deque<uint64_t> arrivals;  // of the incoming datagrams, in step with them

 private:
  uint64_t fArrival = 0;
};

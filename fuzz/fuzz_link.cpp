// Fuzzes the receive path of the server link: datagrams, whole and in parts, go through a
// scripted socket into TClientCommunicator, mixed with send turns, timer ticks, transport
// refusals and failures.
//
// Input: lines. A line starting with "#" is a command, any other line one datagram:
//   #t send timer tick    #c connection timer tick   #k can-send event   #d drop the socket
//   #z next send refused  #f next send fails         #x next send throws #u stranger datagram
//   #e the reply handler queues a request of its own (toggle)
//   #s<id>;<payload>      queue a request
//   #S<n>;<id>            queue a request of n thousand bytes (long: sent in parts)
//   #r<n>;<id>;<seed>     a reply of n hundred bytes sent in shuffled, repeated parts to a fresh
//                         link that asked it must be delivered exactly once, byte for byte
// A whole reply must reach the handler as it came when a request of its word awaited it, and
// nothing may reach it otherwise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "lclock_unit.h"
#include "lcommunicator_envelope.h"
#include "lcommunicator_unit.h"
#include "ltimer_unit.h"
#include "ludp_component.h"

namespace {

struct TDelivery {
  std::string Id;
  std::string Msg;
};

std::unique_ptr<ITimer> ManualTimer() {
  return std::make_unique<TManualTimer>();
}

void Tick(ITimer* t) {
  if (auto* m = dynamic_cast<TManualTimer*>(t)) m->Tick();
}

// The parts of one long reply, shuffled and partly repeated, reach a fresh link: one delivery.
void RoundTrip(int32_t Hundreds, const std::string& Id, uint32_t Seed) {
  std::string payload;
  payload.reserve(static_cast<size_t>(Hundreds) * 100);
  for (int32_t i = 0; i < Hundreds * 100; ++i)
    payload += static_cast<char>(i % 7 == 6 ? ';' : 'a' + (i * 31 + Seed) % 26);
  std::vector<std::string> datagrams = EnvelopeDatagrams(Id, payload);
  // Repeat a part, then shuffle with a small generator driven by the seed.
  uint32_t r = Seed * 2654435761u + 1;
  auto next = [&r]() { return r = r * 1103515245u + 12345u; };
  if (datagrams.size() > 1) datagrams.push_back(datagrams[next() % datagrams.size()]);
  for (size_t i = datagrams.size(); i > 1; --i) std::swap(datagrams[i - 1], datagrams[next() % i]);

  TSettableClock clock;
  SetClock(&clock);
  TScriptedUdpComponent socket;
  std::vector<TDelivery> got;
  TClientCommunicator link(
      &socket, "127.0.0.1", 4000,
      [&got](const std::string& i, const std::string& m) {
        got.push_back({i, m});
      },
      "", ManualTimer);
  link.SetReplyWords({Id});
  link.SendWithLengthManagement("", Id);
  Tick(link.SendTimer());
  for (const std::string& d : datagrams) socket.Deliver(d);
  Tick(link.SendTimer());
  SetClock(nullptr);

  // An identifier with ";" or the word "partiel" cannot travel, an empty one cannot be asked,
  // one with "/" is a numbered identifier of the confirmed delivery (no command word holds
  // one); the others arrive whole.
  const bool deliverable = !Id.empty() && Id.find(';') == std::string::npos &&
                           Id.find('/') == std::string::npos && Id != CONST_PART_WORD;
  if (!deliverable) return;
  // One whole datagram, or parts in any order with a repeat: one delivery, byte for byte.
  FUZZ_CHECK(got.size() == 1);
  FUZZ_CHECK(got.front().Id == Id);
  FUZZ_CHECK(got.front().Msg == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzBeginIteration();
  const std::vector<std::string> lines = FuzzSplit(FuzzText(Data, Size), '\n', 256);

  TScriptedUdpComponent socket;
  std::vector<TDelivery> got;
  bool echo = false;
  TClientCommunicator* self = nullptr;
  TClientCommunicator link(
      &socket, "127.0.0.1", 4000,
      [&](const std::string& Id, const std::string& Msg) {
        got.push_back({Id, Msg});
        // A reply handler that queues a request, as the station's handlers do.
        if (echo && self) self->SendWithLengthManagement(Msg.substr(0, 64), "ECHO");
      },
      "", ManualTimer);
  self = &link;
  std::set<std::string> words = DefaultReplyWords();
  words.insert({"X", "ECHO", "ID"});
  link.SetReplyWords(words);

  for (const std::string& line : lines) {
    if (line.size() >= 2 && line[0] == '#') {
      const std::string arg = line.substr(2);
      switch (line[1]) {
        case 't':
          Tick(link.SendTimer());
          break;
        case 'c':
          Tick(link.ConnexionTimer());
          break;
        case 'k':
          socket.RaiseCanSend();
          break;
        case 'd':
          socket.connected = false;
          break;
        case 'z':
          socket.script.push_back(TScriptedUdpComponent::kRefuse);
          break;
        case 'f':
          socket.script.push_back(TScriptedUdpComponent::kFail);
          break;
        case 'x':
          socket.script.push_back(TScriptedUdpComponent::kThrow);
          break;
        case 'u':
          socket.DeliverFromStranger(arg);
          break;
        case 'e':
          echo = !echo;
          break;
        case 's': {
          const std::vector<std::string> f = FuzzSplit(arg, ';', 2);
          link.SendWithLengthManagement(f.size() > 1 ? f[1] : "", f[0]);
          break;
        }
        case 'S': {
          const std::vector<std::string> f = FuzzSplit(arg, ';', 2);
          const int32_t n = FuzzSmallInt(f[0], 0, 200, 21);
          link.SendWithLengthManagement(std::string(static_cast<size_t>(n) * 1000, 'p'),
                                        f.size() > 1 ? f[1] : "");
          break;
        }
        case 'r': {
          const std::vector<std::string> f = FuzzSplit(arg, ';', 3);
          RoundTrip(FuzzSmallInt(f[0], 0, 1200, 201), f.size() > 1 ? f[1] : "X",
                    static_cast<uint32_t>(FuzzSmallInt(f.size() > 2 ? f[2] : "", 0, 1 << 30, 7)));
          break;
        }
        default:
          break;
      }
      continue;
    }
    // One datagram: a whole reply must reach the handler exactly as it came.
    const size_t before = got.size();
    const TDatagram parsed = ParseDatagram(line);
    const bool awaited = parsed.Kind == TDatagramKind::Whole && link.Awaits(std::string(parsed.Id));
    socket.Deliver(line);
    if (awaited) {
      const size_t sep = line.find(';');
      FUZZ_CHECK(got.size() > before);
      FUZZ_CHECK(got[before].Id == line.substr(0, sep));
      FUZZ_CHECK(got[before].Msg == line.substr(sep + 1));
    } else if (parsed.Kind != TDatagramKind::Part) {
      FUZZ_CHECK(got.size() == before);  // no ";" or an unusable part: nothing delivered
    }
    // Sent datagrams are not needed: keep the socket's record small.
    socket.sent.clear();
  }
  // Whatever happened, the queue keeps only whole datagrams for the transport.
  for (const std::string& entry : link.SendBuffer()) FUZZ_CHECK(!entry.empty());
  return 0;
}

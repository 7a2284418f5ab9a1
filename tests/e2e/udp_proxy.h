// A faulty network between one UDP client and one server, both on loopback, for tests.
// The proxy listens on 127.0.0.1 (ephemeral port); the first sender it hears becomes its client.
// Datagrams from the client go to the server from a second socket, and the server's datagrams
// go back to the client from the listening one, so the client sees the proxy as its server.
// Per direction, each datagram may be dropped, duplicated, held back behind the next one
// (reordered) or delayed, each at its own rate, from a seeded generator: the fate of the k-th
// datagram of a direction depends only on the seed and k. The proxy runs in its own thread,
// holds a bounded number of datagrams, forwards a bounded number and stops by itself after a
// bounded time. It also keeps a fingerprint of every whole message the server sent (parts
// joined in order), so a test can tell whether a text delivered to the client is one of them,
// and which of the server's long messages had a part dropped, held back or delayed on its way.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Fault rates of one direction, each a probability from 0 to 1.
struct TUdpFaults {
  double Drop = 0;
  double Duplicate = 0;
  double Reorder = 0;
  double Delay = 0;
  int32_t MaxDelayMs = 40;  // a delayed datagram waits 1 to MaxDelayMs ms

  // Every fault at the same rate.
  static TUdpFaults All(double Rate) { return {Rate, Rate, Rate, Rate, 40}; }
};

// What happened to the datagrams of one direction.
struct TUdpProxyCounts {
  int64_t Received = 0;    // datagrams read from their sender
  int64_t Sent = 0;        // datagrams written to their receiver, duplicates included
  int64_t Dropped = 0;     // dropped on purpose, or because the proxy held too many
  int64_t Duplicated = 0;  // extra copies sent
  int64_t Reordered = 0;   // held back behind the next datagram
  int64_t Delayed = 0;
  int64_t DroppedParts = 0;  // of the dropped ones, parts of a long message

  TUdpProxyCounts operator-(const TUdpProxyCounts& o) const {
    return {Received - o.Received,        Sent - o.Sent,           Dropped - o.Dropped,
            Duplicated - o.Duplicated,    Reordered - o.Reordered, Delayed - o.Delayed,
            DroppedParts - o.DroppedParts};
  }
};

class TUdpFaultProxy {
 public:
  struct TOptions {
    uint16_t ServerPort = 0;  // on 127.0.0.1
    uint32_t Seed = 1;
    TUdpFaults ToServer;
    TUdpFaults ToClient;
    int64_t MaxDatagrams = 1000000;  // forwarded in all; the proxy stops beyond
    int32_t MaxLifetimeMs = 180000;  // the proxy stops by itself after this
    size_t MaxHeld = 4096;           // datagrams waiting (delayed or held back); dropped beyond
    // Called from the proxy's thread for each datagram read from its sender (Delivered false)
    // and for each copy written to its receiver (Delivered true); Dir 0 is towards the server.
    std::function<void(int Dir, bool Delivered, const std::string& Data)> OnDatagram;
  };

  TUdpFaultProxy() = default;
  ~TUdpFaultProxy();
  TUdpFaultProxy(const TUdpFaultProxy&) = delete;
  TUdpFaultProxy& operator=(const TUdpFaultProxy&) = delete;

  // Binds and starts the thread. False with Error set.
  bool Start(const TOptions& Options, std::string& Error);
  // Ends the thread; held datagrams are discarded. Safe to call twice.
  void Stop();
  bool Running() const { return fRunning.load(); }
  // The port the client must send to.
  uint16_t Port() const { return fPort; }

  // Sends Data to the client from the proxy's listening socket, as though the server had sent
  // it: what a forger at the server's address and port sends. False before the client spoke.
  bool InjectToClient(const std::string& Data);

  // Changes the fault rates from now on (the generators go on where they were).
  void SetFaults(const TUdpFaults& ToServer, const TUdpFaults& ToClient);
  TUdpProxyCounts ToServer() const;
  TUdpProxyCounts ToClient() const;

  // True when "Id;Payload" is a whole message the server sent (a reply, or parts joined).
  bool ServerSent(std::string_view Id, std::string_view Payload) const;
  // Whole messages the server sent so far.
  int64_t ServerMessages() const;
  // True when the server sent Chunk as part K of N of a message Id.
  bool ServerSentChunk(std::string_view Id, int32_t K, int32_t N, std::string_view Chunk) const;
  // True when a message that the server sent with Chunk as part K of N had a part dropped, held
  // back behind a later datagram or delayed on its way to the client: one that may arrive
  // after, or never before, the parts of the next message.
  bool ChunkOfDisturbedMessage(std::string_view Id, int32_t K, int32_t N,
                               std::string_view Chunk) const;

 private:
  struct TImpl;
  void Run();

  TOptions fOptions;
  int fFront = -1;  // the client's side
  int fBack = -1;   // the server's side
  int fWake[2] = {-1, -1};
  uint16_t fPort = 0;
  std::thread fThread;
  std::atomic<bool> fRunning{false};

  mutable std::mutex fMutex;  // guards what follows
  TUdpFaults fFaults[2];
  TUdpProxyCounts fCounts[2];
  std::set<std::pair<size_t, size_t>> fServerMessages;  // (length, hash)
  // Of "k;n;Id;chunk": the numbers of the server's long messages that sent it.
  std::map<std::pair<size_t, size_t>, std::vector<int64_t>> fServerChunks;
  std::set<int64_t> fDisturbed;  // long messages with a part dropped, held back or delayed
  uint32_t fClientAddress = 0;   // the latest client heard (network order), for InjectToClient
  uint16_t fClientPort = 0;
};

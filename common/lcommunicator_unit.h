// TClientCommunicator: the request/response link to one back-office server over UDP.
// Requests are queued in the envelope of lcommunicator_envelope.h and leave one datagram per
// send turn (send timer 100 ms, can-send event, end of each receive, after each queued part).
// Replies, reassembled when they come in parts, go to the reply handler with their identifier.
// The connection timer (1000 ms) reconnects a dropped socket. Nothing is acknowledged or re-sent.
// The link owns its queue, timers and reassembly, not its socket component, which must outlive it.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lbase_unit.h"
#include "lcommunicator_envelope.h"
#include "lserver_state.h"
#include "ltimer_unit.h"
#include "ludp_component.h"

// Reply handler: the reply's identifier (the command word) and its payload.
using TClientReceiveCallback =
    std::function<void(const std::string& TheId, const std::string& TheMsg)>;

class TClientCommunicator : public TObject {
 public:
  // Connects at once ("error on connection" on failure; the connection timer retries).
  // Timers come from Timers, or from NewTimer() when it is empty. RequestTimesFileName, when
  // not empty, is loaded here and written back by the destructor.
  TClientCommunicator(IUdpComponent* AComponent, const std::string& AnIP, uint16_t APort,
                      TClientReceiveCallback OnReceiveCallback,
                      const std::string& RequestTimesFileName, const TTimerFactory& Timers = {});
  ~TClientCommunicator() override;
  TClientCommunicator(const TClientCommunicator&) = delete;
  TClientCommunicator& operator=(const TClientCommunicator&) = delete;

  // Queues AMsg under AnId (a new identifier when empty), in parts when it is long.
  void SendWithLengthManagement(const std::string& AMsg, std::string AnId);
  // 10 random capitals from "A" to "Y".
  std::string NewReqId();
  bool IsConnected() const;

  // Connection timer: reconnects when the socket is not connected.
  void CheckConnexion(ITimer* Sender = nullptr);
  // Send timer: shows the queue size on follow-up channel 1, delivers a held reply whose time
  // is up, runs a send turn.
  void ClientOnTimer(ITimer* Sender = nullptr);
  // Receive event: reads one datagram, reassembles or delivers it, runs a send turn.
  void OnRe(IUdpComponent* ASocket = nullptr);
  // Send turn: hands the oldest queued entry to the transport.
  void OnCanS(IUdpComponent* ASocket = nullptr);

  // Read-only views, for the trace and for tests.
  const std::deque<std::string>& SendBuffer() const { return fSendBuffer; }
  const std::vector<std::string>& RequestTimes() const { return fRequestTimes; }
  const std::string& CurReqId() const { return fCurReqId; }
  const TEnvelopeReassembly& Reassembly() const { return fIncomingBuffer; }
  ITimer* ConnexionTimer() const { return fConnexionTimer.get(); }
  ITimer* SendTimer() const { return fSendTimer.get(); }

  // What the link knows of its server (see lserver_state.h).
  TServerState ServerState() const { return fServerState; }
  // Raised when ServerState changes, with the new state.
  std::function<void(TServerState)> OnServerStateChange;
  // Raised at the start of each send turn that hands a datagram to the transport, before it
  // leaves: whoever must have a record on disk before the datagram goes syncs it here.
  std::function<void()> OnBeforeSend;

 private:
  void ReceivePart(std::string&& RcMsg, uint64_t Arrived);
  // Delivers the held reply (see TEnvelopeReassembly::HoldOutOfOrder).
  void FinishHeld();
  // True when a reply is held and its hold has run out at tick Now.
  bool HoldIsOver(uint64_t Now) const;
  // Delivers "Id;payload". Pieces: for a long reply, the lengths of its parts' pieces.
  void Deliver(std::string&& RcMsg, const std::vector<size_t>* Pieces = nullptr);
  // Delivers the long reply Whole that Reassembly has just built.
  void DeliverBuilt(const TEnvelopeReassembly& Reassembly, std::string&& Whole);
  // True when APart is, byte for byte, the same part of the long reply delivered last.
  bool RepeatsLastReply(const TDatagram& APart) const;
  void RecordRequestTime(const std::string& TheId);
  void SetServerState(TServerState S);
  void LoadRequestTimes();
  void SaveRequestTimes() const;

  std::string fIP;
  uint16_t fPort = 0;
  TClientReceiveCallback fOnReceiveCallback;
  std::string fCurReqId;
  std::deque<std::string> fSendBuffer;
  TEnvelopeReassembly fIncomingBuffer;
  // Arrival tick of the last part received, to drop a reassembly that lost a part.
  uint64_t fLastPartTick = 0;
  // Arrival tick of the part that completed the held reply.
  uint64_t fHeldSince = 0;
  // The long reply delivered last: its identifier, the lengths of its pieces and its payload
  // (the text the handler got, kept instead of freed), to recognise a network copy of a part.
  struct TLastReply {
    std::string Id;
    std::vector<size_t> Pieces;
    std::string Payload;
  } fLast;
  // Copies of the last reply's parts that came when no reassembly was pending: they complete
  // only as that whole reply sent again, never a new one.
  TEnvelopeReassembly fRepeats;
  uint64_t fLastRepeatTick = 0;
  uint64_t fDeliveries = 0;
  IUdpComponent* fComponent = nullptr;
  std::unique_ptr<ITimer> fConnexionTimer;
  std::unique_ptr<ITimer> fSendTimer;
  std::vector<std::string> fRequestTimes;  // sorted, case-insensitive
  std::string fRequestTimesFileName;
  uint32_t fCurRequestStartTime = 0;
  TServerState fServerState = TServerState::NotHeard;
};

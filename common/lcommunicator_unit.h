// TClientCommunicator: the request/response link to one back-office server over UDP.
// Requests are queued in the envelope of lcommunicator_envelope.h and leave one datagram per
// send turn (send timer 100 ms, can-send event, end of each receive, after each queued part).
// The connection timer (1000 ms) reconnects a dropped socket.
// Replies are matched to requests by their word: for a word that expects a reply (ReplyWords),
// one request at a time awaits its reply and the next of the same word waits in the link until
// it is answered; a reply, whole or in parts, is delivered to the reply handler only when a
// request of its word awaits it, so a stray, late or duplicated reply is never delivered. A
// request whose reply did not come whole within CONST_REPLY_WAIT_MS (counted from its last
// datagram sent or reply part received) is asked again, each wait twice the last, up to
// CONST_REPLY_WAIT_MAX_MS (the shortest wait again when parts came meanwhile: the server
// answers, the reply lost some). Other requests are sent once and expect nothing.
// The link owns its queue, timers and reassembly, not its socket component, which must outlive it.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lbase_unit.h"
#include "lcommunicator_envelope.h"
#include "lserver_state.h"
#include "ltimer_unit.h"
#include "ludp_component.h"

// Wait for a reply before asking again, the first time (ms).
inline constexpr uint64_t CONST_REPLY_WAIT_MS = 3000;
// Longest wait between two askings of the same request (ms).
inline constexpr uint64_t CONST_REPLY_WAIT_MAX_MS = 60000;
// After a reply, the next request of its word waits until its word was quiet this long (ms): a
// late network copy of the reply just delivered must not pass for the next one's reply.
inline constexpr uint64_t CONST_REPLY_SETTLE_MS = 250;

// The words whose requests expect a reply from the back office.
std::set<std::string> DefaultReplyWords();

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
  // Send timer: shows the queue size on follow-up channel 1, asks again what went unanswered,
  // sends a request that waited for its word, runs a send turn.
  void ClientOnTimer(ITimer* Sender = nullptr);
  // Receive event: reads one datagram, reassembles or delivers it, runs a send turn.
  void OnRe(IUdpComponent* ASocket = nullptr);
  // Send turn: hands the oldest queued entry to the transport.
  void OnCanS(IUdpComponent* ASocket = nullptr);

  // Read-only views, for the trace and for tests.
  const std::deque<std::string>& SendBuffer() const { return fSendBuffer; }
  const std::vector<std::string>& RequestTimes() const { return fRequestTimes; }
  const std::string& CurReqId() const { return fCurReqId; }
  // The reply of Word being reassembled; null when no request of Word awaits a reply.
  const TEnvelopeReassembly* Reassembly(const std::string& Word) const;
  // True while a request of Word awaits its reply.
  bool Awaits(const std::string& Word) const;
  // Requests of Word waiting behind the one that awaits its reply.
  size_t WaitingRequests(const std::string& Word) const;
  // The payloads of the requests of Word not answered yet: the one awaiting its reply first,
  // then those waiting behind it (for the window: the invoices asked and not come yet).
  std::vector<std::string> Unanswered(const std::string& Word) const;
  // Replaces the words whose requests expect a reply (DefaultReplyWords() at creation).
  void SetReplyWords(std::set<std::string> Words) { fReplyWords = std::move(Words); }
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
  // A word whose requests expect a reply: the request awaiting it and those waiting behind.
  struct TAsked {
    bool Asking = false;
    std::string Payload;  // the request awaiting its reply
    size_t Unsent = 0;    // its datagrams still in the send queue
    uint64_t Since = 0;   // last datagram sent or reply part received, for it
    uint64_t Wait = CONST_REPLY_WAIT_MS;
    bool Progress = false;            // a part of its reply came since it was last asked
    uint64_t QuietUntil = 0;          // the next request of the word leaves from then on
    bool TracedStray = false;         // one trace line per stray reply
    std::deque<std::string> Waiting;  // payloads of the requests behind it, oldest first
    TEnvelopeReassembly Reply;        // its reply in parts
  };

  void Queue(const std::string& AMsg, const std::string& AnId);
  void Ask(TAsked& A, const std::string& Word);
  void CheckAsked(uint64_t Now);
  void ReceivePart(std::string&& RcMsg, const TDatagram& APart);
  // The request of Word is answered: the next may follow once the word is quiet.
  void Answered(TAsked& A);
  // True when a reply of Word may be delivered; traces the stray one otherwise.
  bool Expected(const std::string& Word);
  // Delivers "Id;payload" to the handler.
  void Deliver(std::string&& RcMsg);
  void RecordRequestTime(const std::string& TheId);
  void SetServerState(TServerState S);
  void LoadRequestTimes();
  void SaveRequestTimes() const;

  std::string fIP;
  uint16_t fPort = 0;
  TClientReceiveCallback fOnReceiveCallback;
  std::string fCurReqId;
  std::deque<std::string> fSendBuffer;
  std::set<std::string> fReplyWords;
  std::map<std::string, TAsked, std::less<>> fAsked;
  std::string fLastStray;  // the last word traced as not expecting a reply
  IUdpComponent* fComponent = nullptr;
  std::unique_ptr<ITimer> fConnexionTimer;
  std::unique_ptr<ITimer> fSendTimer;
  std::vector<std::string> fRequestTimes;  // sorted, case-insensitive
  std::string fRequestTimesFileName;
  uint32_t fCurRequestStartTime = 0;
  TServerState fServerState = TServerState::NotHeard;
};

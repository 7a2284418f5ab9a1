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
// With EnableConfirmation the link offers its server the confirmed-delivery extension
// (docs/confirmed-delivery.md): until the server says yes it works as above; once it has, every
// request is numbered "WORD/STATION/NUMBER" and its reply delivered only to it (several of a
// word may wait at once, no settle time), and every fact (IsConfirmedFactWord) is numbered
// "WORD/STATION/NUMBER/TIME", kept in an outbox on disk (synced before it leaves) and sent
// again with back-off until the server confirms it. Handlers always receive the plain word.
// A datagram the transport fails to send stays at the head for the next turn (one box a run
// of failures).
// With EnableSiteKey (docs/site-key.md) every datagram is sealed as it leaves and every one
// received is opened first: only what the server sealed, and not a replay, is handled (as if
// its inner datagram had come alone); anything else is dropped before any other work, counted
// and traced once a minute with a count. The server's bare refusal of the key, keyed or not,
// makes its state "clé refusée" until a datagram it sealed (or, without a key, any datagram
// of it) arrives; nothing is lost meanwhile: requests and facts go again on their usual waits.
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
#include "lcommunicator_outbox.h"
#include "lcommunicator_seal.h"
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

// The extension's negotiation word and feature (docs/confirmed-delivery.md).
inline constexpr const char* CONST_EXT_WORD = "TAVELOEXT";
inline constexpr const char* CONST_EXT_CONFIRM = "CONFIRM1";
// Waits between two askings of the negotiation; then it is left until the server's return.
inline constexpr uint64_t CONST_EXT_ASK_MS[] = {3000, 6000, 12000, 24000};
// A fact unconfirmed is sent again after this wait, doubled each time, times a random factor in
// [1, 1.5), at most CONST_FACT_RESEND_MAX_MS.
inline constexpr uint64_t CONST_FACT_RESEND_MS = 2000;
inline constexpr uint64_t CONST_FACT_RESEND_MAX_MS = 60000;
// Facts sent again at most one a send timer tick (100 ms): 10 a second.
// Facts waiting and no confirmation for this long: the server is silent.
inline constexpr uint64_t CONST_CONFIRM_SILENT_MS = 5000;

// How far the link is with the extension.
enum class TLinkExtension {
  Off,       // not offered (EnableConfirmation not called, or no numbers on disk)
  Asking,    // offered, no answer yet
  Plain,     // the server said no, or did not answer: the plain envelope
  Confirmed  // the server speaks it: numbered requests, confirmed facts
};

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
  // Offers the extension to the server (now and at each return) with the station's numbers
  // (shared by the station's links) and this server's outbox file. The outbox's facts left
  // unconfirmed by an earlier run are sent again once the server says yes.
  void EnableConfirmation(std::shared_ptr<TStationNumbers> Numbers, const std::string& OutboxPath);
  TLinkExtension Extension() const { return fExtension; }
  bool Extended() const { return fExtension == TLinkExtension::Confirmed; }
  // True when the link keeps its facts until confirmed: its server said yes, or the offer is
  // not answered yet (facts then wait for the answer; plain after a no or when it gives up).
  bool ConfirmsFacts() const {
    return Extended() || (fExtension == TLinkExtension::Asking && fHold);
  }
  // Puts the facts kept in memory into the outbox file now. The desk calls it for every link
  // before it syncs its journal, so that the journal never holds a fact no outbox holds.
  void SyncOutboxNow() {
    if (fOutbox && fOutbox->Dirty()) SyncOutbox();
  }
  // Hands the facts kept in memory to the outbox file without waiting for the disk: the desk
  // writes every outbox, then its journal, before it puts any of them on disk.
  void WriteOutboxNow();
  // Facts waiting for their confirmation (held in the outbox or sent), and the scan time of
  // the oldest (ms since 1970-01-01 UTC; 0 when none waits).
  size_t FactsWaiting() const { return fFactCount; }
  int64_t OldestFactTimeMs() const;
  // Requests and facts numbered and not answered yet.
  size_t NumberedWaiting() const { return fNumbered.size(); }
  const TFactOutbox* Outbox() const { return fOutbox.get(); }
  // Raised when FactsWaiting changes.
  std::function<void()> OnFactsWaitingChange;
  // The scan time of a new fact, ms since 1970-01-01 UTC (the system clock unless replaced).
  std::function<int64_t()> EpochMs;

  // Raised at the start of each send turn that hands a datagram to the transport, before it
  // leaves: whoever must have a record on disk before the datagram goes syncs it here.
  std::function<void()> OnBeforeSend;
  // Raised once facts or confirmations kept in memory were written into the outbox file, before
  // the file goes to disk, whether a datagram leaves or not: whoever keeps a record of the
  // same facts writes and syncs it here.
  std::function<void()> OnOutboxSynced;

  // Seals what leaves and opens what comes with the station's site key (shared by its links).
  // A sealing whose key cannot be used (Fault) lets nothing leave and shows "clé refusée".
  // Null changes nothing. Call it before the first send turn.
  void EnableSiteKey(std::shared_ptr<TLinkSealing> Sealing);
  bool Sealed() const { return fSealing != nullptr; }
  // Datagrams received and dropped because they failed the seal's checks or were replays.
  int64_t AuthDropped() const { return fAuthDropped; }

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

  // A request or fact under the extension, by its number.
  struct TNumbered {
    std::string Id;
    std::string Word;
    std::string Payload;
    bool Fact = false;
    bool Probe = false;
    bool Fresh = false;      // a fact held while the server was asked, not sent yet
    int64_t TimeMs = 0;      // facts: the scan's time
    size_t Unsent = 0;       // datagrams still in the send queue
    uint64_t Since = 0;      // last datagram sent or reply part received
    uint64_t Wait = 0;       // before asking or sending again
    uint64_t Base = 0;       // facts: the wait before its random factor
    uint64_t FirstLeft = 0;  // facts: when its first datagram left (0: not yet)
    bool Progress = false;
    TEnvelopeReassembly Reply;
  };

  void Queue(const std::string& AMsg, const std::string& AnId);
  void AskExtension();
  void ExtensionReply(const std::string& Payload);
  void SetExtended();
  // A numbered request of Word (a fact when Fact) queued now.
  void SendNumbered(const std::string& AMsg, const std::string& Word, bool Fact, bool Probe,
                    bool Hold = false);
  void GiveUpExtension();
  // The facts held while asking, never sent, go plain (the server does not confirm).
  void SendHeldPlain();
  void SendAgain(TNumbered& R);
  void CheckNumbered(uint64_t Now);
  // A datagram whose Id is numbered: delivered to its request only.
  void ReceiveNumbered(std::string&& RcMsg, const TDatagram& D);
  void NumberedAnswered(uint64_t Number, std::string&& Payload);
  void FactsChanged();
  void SyncOutbox();
  void NoteOutboxWritable(bool ok);
  uint64_t FactWait(TNumbered& R);
  void Ask(TAsked& A, const std::string& Word);
  void CheckAsked(uint64_t Now);
  void ReceivePart(std::string&& RcMsg, const TDatagram& APart);
  // The request of Word is answered: the next may follow once the word is quiet.
  void Answered(TAsked& A);
  // True when a reply of Word may be delivered; traces the stray one otherwise.
  bool Expected(const std::string& Word);
  // Delivers "Id;payload" to the handler.
  void Deliver(std::string&& RcMsg);
  // Hands a reply to the handler.
  void Hand(const std::string& id, const std::string& RcMsg);
  // A datagram of the request Id (whole or its last part) left.
  void Left(const std::string& Id);
  void NumberedLeft(const std::string& Id);
  void StateChangedForExtension(TServerState Was, TServerState Now);
  // A datagram came from the server: answering, unless facts wait unconfirmed too long.
  void Heard();
  void RecordRequestTime(const std::string& TheId);
  void SetServerState(TServerState S);
  void SendFailed(const std::string& Entry);
  // The sealed text of Entry in Out; false when no key may seal it (nothing leaves).
  bool SealForWire(const std::string& Entry, std::string& Out);
  // The refusal and the seal's checks on a received datagram: true with RcMsg the datagram to
  // handle (the inner one with a key), false when it is dropped.
  bool OpenReceived(std::string& RcMsg);
  // Now in ms since 1970-01-01 UTC (EpochMs when set): the keys' days are counted on it.
  int64_t WallClockMs() const;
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
  bool fFailing = false;  // the last hand-over to the transport failed

  TLinkExtension fExtension = TLinkExtension::Off;
  size_t fExtAsked = 0;      // askings of the negotiation since the last start
  uint64_t fExtNextAsk = 0;  // when to ask again; 0 when left
  std::shared_ptr<TStationNumbers> fNumbers;
  std::unique_ptr<TFactOutbox> fOutbox;
  bool fOutboxWritable = true;
  bool fHold = false;  // facts wait for the negotiation's answer (see ConfirmsFacts)
  std::map<uint64_t, TNumbered> fNumbered;
  size_t fFactCount = 0;
  uint64_t fLastConfirm = 0;  // tick of the last confirmation (or of the server's return)
  uint64_t fProbe = 0;        // number of the probe waiting, 0 when none
  uint64_t fLastHeard = 0;    // tick of the server's last datagram
  uint64_t fOldestLeft = 0;   // when the oldest fact waiting first left (last tick's view)
  bool fBackHeard = false;    // heard since it turned silent: the facts went due
  std::string fLastStrayNumbered;

  std::shared_ptr<TLinkSealing> fSealing;
  TReplayGuard fReplay{64};  // the server's senders (one back office, or a few in turn)
  TPerSourceLimit fDropLog;
  int64_t fAuthDropped = 0;
  bool fSealFaultTraced = false;
};

// The desk's reports: what the window sends to the three servers goes through here. A report
// (see IsReportWord) is first written to the desk journal with its server's state, then
// queued on its link; a fact sent while its server may not have heard it is kept and sent
// again when the server answers (TFactResender), paced by the resend timer. Each link's state
// changes go to the server status shown to the operator, and each link syncs the journal
// before a datagram leaves (only when something was written since). A journal that cannot be
// written is said once, in the trace and in the status; the station goes on.
// A server found silent or refused is asked, once until it answers, a request that expects a
// reply and changes nothing (the probe of ProbeRequest), so that the station sees it answer
// again even when the desk has nothing else to ask it; the reply handlers hand its reply to
// TakeProbeReply and handle it no further.
// Each link is offered confirmed delivery (docs/confirmed-delivery.md), with the station's
// numbers and an outbox "outbox-<server>.txt" in the journal's directory; a link whose server
// confirms needs neither the fact resender nor the probe (the link probes by itself), and the
// status shows how many of its reports wait for confirmation.
// With a site key file (Settings.SiteKeyPath), every link seals with the station's id and an
// epoch kept in the journal's directory; a file there that cannot be used is said to the
// operator once, and the links then send nothing (their reports wait, journaled and kept).
// The links must outlive this object; it unhooks itself from them when released.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "lcommunicator_unit.h"
#include "ljournal_unit.h"
#include "lresend_unit.h"
#include "lserver_status_unit.h"
#include "ltimer_unit.h"

// Keys of section "general" of the settings.
inline constexpr const char* CONST_JOURNAL_JOURS_KEY = "JournalDays";
inline constexpr const char* CONST_RENVOI_FAITS_KEY = "ResendFacts";
// The resend timer's interval: at most one fact a server per tick.
inline constexpr int32_t CONST_RENVOI_INTERVALLE_MS = 100;

struct TDeskReportsSettings {
  std::string JournalDirectory = ".";
  int32_t JournalDays = CONST_JOURNAL_JOURS_DEFAUT;
  bool ResendFacts = true;
  // Offer each server confirmed delivery (station numbers and outboxes in JournalDirectory).
  bool ConfirmDelivery = true;
  // The site key file (docs/site-key.md); empty or no file there: no key, the links unsealed.
  std::string SiteKeyPath;
};
// The settings from the optional values of their keys (empty when absent): days a positive
// number (else the default, Warning set); resending on unless the value says off.
TDeskReportsSettings ReadDeskReportsSettings(const std::string& JournalDays,
                                             const std::string& ResendFacts,
                                             std::string* Warning = nullptr);

// The probe of a server: a request that expects a reply and whose reply changes nothing once
// taken by TakeProbeReply (payload, word).
std::pair<std::string, std::string> ProbeRequest(TServer S);

class TDeskReports {
 public:
  using TLinks = std::array<TClientCommunicator*, CONST_NB_SERVEURS>;

  // Links in the order of TServer; any may be null. Status may be null.
  TDeskReports(const TLinks& Links, TServerStatus* Status, const TDeskReportsSettings& Settings,
               const TTimerFactory& Timers = {});
  ~TDeskReports();
  TDeskReports(const TDeskReports&) = delete;
  TDeskReports& operator=(const TDeskReports&) = delete;

  // Queues Payload under Word on the server's link; a report is journaled and noted first.
  void Send(TServer Server, const std::string& Payload, const std::string& Word);
  // The same for a link given by pointer (one of the three); others are sent unjournaled.
  void Send(TClientCommunicator* Link, const std::string& Payload, const std::string& Word);

  TDeskJournal& Journal() { return fJournal; }
  const TFactResender& Resender(TServer S) const;
  TServerState State(TServer S) const { return fStates[static_cast<size_t>(S) % fStates.size()]; }
  ITimer* ResendTimer() const { return fResendTimer.get(); }
  // True, once, for the reply to the probe of Server (then not to be handled further).
  bool TakeProbeReply(TServer S, const std::string& Word);
  bool Probing(TServer S) const { return fProbing[static_cast<size_t>(S) % fProbing.size()]; }
  // The links' site key; null without a key.
  const TLinkSealing* Sealing() const { return fSealing.get(); }
  // Sends at most one kept fact per server (the resend timer's tick).
  void ResendStep(ITimer* Sender = nullptr);

 private:
  void Queue(size_t I, const std::string& Payload, const std::string& Word, bool Resent);
  void StateChanged(size_t I, TServerState State);
  void JournalFault(const std::string& Reason);
  void LoadSiteKey(const TDeskReportsSettings& Settings);
  // Every link's outbox, then the journal: the journal never holds a fact that no outbox
  // keeps, and an outbox put on disk has its facts journaled too.
  void SyncRecords();
  bool fSyncing = false;

  TLinks fLinks;
  // Each server's state as its link last raised it.
  std::array<TServerState, CONST_NB_SERVEURS> fStates{};
  std::array<bool, CONST_NB_SERVEURS> fProbing{};
  TServerStatus* fStatus;
  TDeskJournal fJournal;
  std::shared_ptr<TStationNumbers> fNumbers;
  std::shared_ptr<TLinkSealing> fSealing;
  std::array<std::unique_ptr<TFactResender>, CONST_NB_SERVEURS> fResenders;
  std::unique_ptr<ITimer> fResendTimer;
};

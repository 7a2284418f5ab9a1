// The desk's reports: journal first, then the link; kept facts sent again; states shown.
#include "ldesk_reports_unit.h"

#include <filesystem>
#include <utility>

#include "lclock_unit.h"
#include "lcommunicator_commands.h"
#include "lread_unit.h"
#include "ltrace_unit.h"

// An empty or all-space days value keeps the default without a warning; a value that ParseDecimal
// accepts and that is at least 1 is taken ("30" gives 30 days); anything else, "0" or "abc" for
// instance, keeps the default and sets Warning when one is given.
TDeskReportsSettings ReadDeskReportsSettings(const std::string& JournalDays,
                                             const std::string& ResendFacts, std::string* Warning) {
  TDeskReportsSettings s;
  const std::string_view days = TrimSpaces(JournalDays);
  if (!days.empty()) {
    uint64_t n = 0;
    if (ParseDecimal(days, 6, 999999, n) && n >= 1)
      s.JournalDays = static_cast<int32_t>(n);
    else if (Warning)
      *Warning = std::string(CONST_JOURNAL_JOURS_KEY) +
                 " doit etre un nombre de jours (1 ou plus) : " + JournalDays;
  }
  s.ResendFacts = SettingSwitch(ResendFacts, true);
  return s;
}

// Only Gestion's probe carries a payload, equal to its word; the reply is recognised by the second
// member. A value outside the three cases gives an empty pair.
std::pair<std::string, std::string> ProbeRequest(TServer S) {
  switch (S) {
    case TServer::Articles:
      return {"", CMD_UPDATEGRILLEARTICLESTAVELO};
    case TServer::Gestion:
      return {CMD_LISTEFACTURESPOURCONTROLESTOCK, CMD_LISTEFACTURESPOURCONTROLESTOCK};
    case TServer::Compta:
      return {"", CMD_FILTREFACTURESDEJAENREGISTREES};
  }
  return {};
}

TDeskReports::TDeskReports(const TLinks& Links, TServerStatus* Status,
                           const TDeskReportsSettings& Settings, const TTimerFactory& Timers)
    : fLinks(Links), fStatus(Status), fJournal(Settings.JournalDirectory, Settings.JournalDays) {
  // Hooked before RemoveOld so that a fault met while removing old journal days already reaches
  // the trace and the status.
  fJournal.OnFault = [this](const std::string& Reason) { JournalFault(Reason); };
  fJournal.RemoveOld(Clock().Now());
  const bool anyLink = fLinks[0] || fLinks[1] || fLinks[2];
  // Numbers come before LoadSiteKey, which takes the station id from them; without confirmed
  // delivery the id passed is empty.
  if (anyLink && Settings.ConfirmDelivery)
    fNumbers = std::make_shared<TStationNumbers>(Settings.JournalDirectory);
  if (anyLink) LoadSiteKey(Settings);
  // A resender is made for every index, null links included, because Resender, Queue and
  // ResendStep index fResenders without checking.
  for (size_t i = 0; i < fLinks.size(); ++i) {
    fResenders[i] = std::make_unique<TFactResender>(
        [this, i](const std::string& Word, const std::string& Payload) {
          Queue(i, Payload, Word, true);
        },
        Settings.ResendFacts);
    TClientCommunicator* link = fLinks[i];
    // A null link stays NotHeard; a present one is read again after EnableSiteKey, since sealing
    // may change its state.
    fStates[i] = link ? link->ServerState() : TServerState::NotHeard;
    if (!link) continue;
    link->EnableSiteKey(fSealing);
    fStates[i] = link->ServerState();
    link->OnServerStateChange = [this, i](TServerState S) { StateChanged(i, S); };
    link->OnBeforeSend = [this] { SyncRecords(); };
    link->OnOutboxSynced = [this] { SyncRecords(); };
    if (fStatus) fStatus->SetState(static_cast<TServer>(i), fStates[i]);
    // The status and the resender start from the link's current state, as StateChanged would later
    // set them.
    fResenders[i]->StateChanged(fStates[i], Clock().TickMs());
    if (!Settings.ConfirmDelivery) continue;
    link->OnFactsWaitingChange = [this, i] {
      if (fStatus && fLinks[i])
        fStatus->SetWaiting(static_cast<TServer>(i), fLinks[i]->FactsWaiting(),
                            fLinks[i]->OldestFactTimeMs());
    };
    link->EnableConfirmation(fNumbers, (std::filesystem::path(Settings.JournalDirectory) /
                                        (std::string(CONST_OUTBOX_FILE_PREFIX) +
                                         ServerName(static_cast<TServer>(i)) + ".txt"))
                                           .string());
  }
  // A factory that is empty or yields null falls back to NewTimer, so fResendTimer is never null;
  // the destructor relies on that.
  std::unique_ptr<ITimer> t = Timers ? Timers() : nullptr;
  fResendTimer = t ? std::move(t) : NewTimer();
  fResendTimer->SetInterval(CONST_RENVOI_INTERVALLE_MS);
  fResendTimer->SetOnTimer([this](ITimer* Sender) { ResendStep(Sender); });
  fResendTimer->SetEnabled(Settings.ResendFacts);
}

void TDeskReports::LoadSiteKey(const TDeskReportsSettings& Settings) {
  const std::string epochPath =
      (std::filesystem::path(Settings.JournalDirectory) / CONST_AUTH_EPOCH_FILE).string();
  std::string epochWarning;
  fSealing = LoadStationSealing(Settings.SiteKeyPath, fNumbers ? fNumbers->Station() : "",
                                epochPath, WallTimeMs(), &epochWarning);
  // Without sealing nothing is said; a fault is written to the trace and also shown to the
  // operator in the message box.
  if (!fSealing) return;
  if (!epochWarning.empty())
    M->Warning("Cle du site : epoque non ecrite, l'heure seule la donne :", epochWarning);
  if (fSealing->Fault.empty()) {
    M->Mess("Cle du site :", Settings.SiteKeyPath);
    return;
  }
  M->Warning("Cle du site inutilisable :", fSealing->Fault);
  M->Error("Clé du site inutilisable (" + Settings.SiteKeyPath +
           ") : le poste n'envoie rien aux serveurs. Appelez l'administrateur. Les scans "
           "continuent et les envois sont gardés jusqu'à ce que la clé soit réparée.");
}

// Every callback installed on the links captures this; they are cleared so that links outliving
// this object never call into it.
TDeskReports::~TDeskReports() {
  fResendTimer->SetEnabled(false);
  fResendTimer->SetOnTimer(nullptr);
  for (TClientCommunicator* link : fLinks) {
    if (!link) continue;
    link->OnServerStateChange = nullptr;
    link->OnBeforeSend = nullptr;
    link->OnOutboxSynced = nullptr;
    link->OnFactsWaitingChange = nullptr;
  }
}

const TFactResender& TDeskReports::Resender(TServer S) const {
  // The modulo keeps any TServer value inside the array instead of reading past it.
  return *fResenders[static_cast<size_t>(S) % fResenders.size()];
}

void TDeskReports::Send(TServer Server, const std::string& Payload, const std::string& Word) {
  const size_t i = static_cast<size_t>(Server);
  if (i < fLinks.size()) Queue(i, Payload, Word, false);
}

// A null Link sends nothing; a non-null link that is not one of the three is sent to directly,
// without journal or resender.
void TDeskReports::Send(TClientCommunicator* Link, const std::string& Payload,
                        const std::string& Word) {
  for (size_t i = 0; i < fLinks.size(); ++i)
    if (Link && fLinks[i] == Link) return Queue(i, Payload, Word, false);
  if (Link) Link->SendWithLengthManagement(Payload, Word);
}

// A report is journaled with the state known at send time; Resent marks the resender's own sends,
// Queue's only caller with true.
void TDeskReports::Queue(size_t I, const std::string& Payload, const std::string& Word,
                         bool Resent) {
  TClientCommunicator* link = fLinks[I];
  if (!link) return;
  if (IsReportWord(Word)) {
    const TServerState state = fStates[I];
    fJournal.Record({Clock().Now(), ServerName(static_cast<TServer>(I)), Word,
                     ServerStateText(state), Resent, Payload});
    // A link whose server confirms keeps and sends again its facts itself.
    if (!link->ConfirmsFacts()) fResenders[I]->Sent(Word, Payload, state, Clock().TickMs());
  }
  link->SendWithLengthManagement(Payload, Word);
}

void TDeskReports::SyncRecords() {
  // WriteOutboxNow and SyncOutboxNow may raise OnOutboxSynced, which calls back here; the flag
  // makes that inner call return.
  if (fSyncing) return;  // an outbox synced here raises it again
  fSyncing = true;
  // Every outbox handed to the system before the journal, all of them on disk before it: a
  // station killed at any point has no journaled fact that no outbox keeps, and loses no
  // journal line of a fact its outbox keeps but for the instant between two writes.
  for (TClientCommunicator* l : fLinks)
    if (l) l->WriteOutboxNow();
  fJournal.Write();
  for (TClientCommunicator* l : fLinks)
    if (l) l->SyncOutboxNow();
  fJournal.Sync();
  fSyncing = false;
}

void TDeskReports::StateChanged(size_t I, TServerState State) {
  fStates[I] = State;
  M->Mess("Serveur", ServerName(static_cast<TServer>(I)), ":", ServerStateText(State));
  fResenders[I]->StateChanged(State, Clock().TickMs());
  if (fStatus) fStatus->SetState(static_cast<TServer>(I), State);
  // fProbing stays set until TakeProbeReply clears it, so repeated failures send a single probe;
  // an Extended link probes by itself.
  if ((State == TServerState::Silent || State == TServerState::Refused ||
       State == TServerState::KeyRefused) &&
      !fProbing[I] && fLinks[I] && !fLinks[I]->Extended()) {
    fProbing[I] = true;
    const auto [payload, word] = ProbeRequest(static_cast<TServer>(I));
    fLinks[I]->SendWithLengthManagement(payload, word);
  }
}

bool TDeskReports::TakeProbeReply(TServer S, const std::string& Word) {
  const size_t i = static_cast<size_t>(S);
  // For Compta while probing, a reply word CMD_FILTREFACTURESDEJAENREGISTREES returns true and
  // clears the flag; the next such reply returns false and is handled normally.
  if (i >= fProbing.size() || !fProbing[i] || Word != ProbeRequest(S).second) return false;
  fProbing[i] = false;
  return true;
}

void TDeskReports::ResendStep(ITimer*) {
  for (size_t i = 0; i < fLinks.size(); ++i) {
    TClientCommunicator* link = fLinks[i];
    // Each resender is told whether its link's send buffer is empty, which lets it hold back while
    // earlier datagrams are still queued.
    if (link) fResenders[i]->Step(link->SendBuffer().empty());
  }
}

void TDeskReports::JournalFault(const std::string& Reason) {
  // An empty reason means the journal is written again; the status then gets an empty fault text,
  // which clears it.
  if (Reason.empty()) {
    M->Mess("Journal du poste : de nouveau ecrit");
  } else {
    M->Warning("Journal du poste : ecriture impossible, les scans continuent :", Reason);
  }
  if (fStatus)
    fStatus->SetJournalFault(Reason.empty() ? std::string() : "Journal : écriture impossible");
}

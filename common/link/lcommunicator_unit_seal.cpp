// The site key on the station's links: loading the key file, sealing what leaves, opening
// what comes (docs/site-key.md).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "lclock_unit.h"
#include "lcommunicator_seal.h"
#include "lcommunicator_unit.h"
#include "ltrace_unit.h"

std::string RandomAuthSender() {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  const uint64_t v = gen();
  static const char kHex[] = "0123456789abcdef";
  std::string id(CONST_AUTH_SENDER_HEX, '0');
  for (size_t i = 0; i < id.size(); ++i) id[i] = kHex[(v >> (60 - 4 * i)) & 0xF];
  return id;
}

bool IsAuthSender(const std::string& Id) {
  if (Id.size() != CONST_AUTH_SENDER_HEX) return false;
  for (char c : Id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::shared_ptr<TLinkSealing> LoadStationSealing(const std::string& Path, const std::string& Sender,
                                                 const std::string& EpochPath, int64_t NowMs,
                                                 std::string* EpochWarning) {
  struct stat st {};
  if (Path.empty()) return nullptr;
  if (::stat(Path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return nullptr;
  auto sealing = std::make_shared<TLinkSealing>();
  std::string error;
  if (!sealing->Keys.Load(Path, error)) {
    sealing->Fault = error;
    return sealing;
  }
  if (sealing->Keys.SendKey(NowMs) == nullptr) {
    sealing->Fault = Path + ": no key valid today (every key's day is past)";
    return sealing;
  }
  std::string epochError;
  const int64_t epoch =
      EpochPath.empty() ? NowMs / 1000 : ReserveAuthEpoch(EpochPath, NowMs, epochError);
  if (!epochError.empty() && EpochWarning) *EpochWarning = epochError;
  sealing->Sealer = std::make_unique<TSealer>(
      sealing->Keys, TAuthRole::Station, IsAuthSender(Sender) ? Sender : RandomAuthSender(), epoch);
  return sealing;
}

void TClientCommunicator::EnableSiteKey(std::shared_ptr<TLinkSealing> Sealing) {
  fSealing = std::move(Sealing);
  if (!fSealing) return;
  if (fSealing->Sealer) {
    M->Mess("TClientCommunicator : cle du site, chaque datagramme est scelle");
    return;
  }
  // Said to the operator by whoever loaded the key; here, once a link, in the trace only.
  M->Mess("TClientCommunicator : cle du site inutilisable, rien n'est envoye au serveur",
          fSealing->Fault);
  fSealFaultTraced = true;
  SetServerState(TServerState::KeyRefused);
}

int64_t TClientCommunicator::WallClockMs() const {
  return EpochMs ? EpochMs() : WallTimeMs();
}

bool TClientCommunicator::SealForWire(const std::string& Entry, std::string& Out) {
  std::optional<std::string> sealed;
  if (fSealing->Sealer) sealed = fSealing->Sealer->Seal(Entry, WallClockMs());
  if (sealed) {
    Out = std::move(*sealed);
    return true;
  }
  // No key may seal (the file is unusable, or its keys' days are past): nothing leaves, the
  // entry waits at the head of the queue.
  if (!fSealFaultTraced) {
    fSealFaultTraced = true;
    M->Warning("TClientCommunicator : aucune cle du site valide, rien n'est envoye au serveur",
               fSealing->Fault);
  }
  SetServerState(TServerState::KeyRefused);
  return false;
}

bool TClientCommunicator::OpenReceived(std::string& RcMsg) {
  if (RcMsg == CONST_AUTH_REFUSAL) {
    // The server refuses our key, or wants one we lack. It changes nothing else: whoever
    // forges it can make the band say so, no more (and the trace, once a change of state).
    if (fServerState != TServerState::KeyRefused)
      M->Mess("TClientCommunicator : le serveur", fIP + ":" + std::to_string(fPort),
              "refuse la cle du site");
    SetServerState(TServerState::KeyRefused);
    return false;
  }
  if (!fSealing) return true;
  const TOpened o = OpenDatagram(fSealing->Keys, TAuthRole::BackOffice, RcMsg, WallClockMs());
  const TOpenResult result = o.Result;
  if (result == TOpenResult::Ok && fReplay.Accept(o.Header.Sender, o.Header.Epoch, o.Header.Seq)) {
    RcMsg = std::string(o.Inner);
    return true;
  }
  ++fAuthDropped;
  int64_t held = 0;
  if (fDropLog.Allow(fIP + ":" + std::to_string(fPort), static_cast<int64_t>(Clock().TickMs()),
                     held))
    M->Mess("TClientCommunicator : datagramme non scelle par le serveur ignore",
            result == TOpenResult::Ok ? std::string("rejoue") : OpenResultText(result),
            "; ignores depuis la derniere ligne :", held);
  return false;
}

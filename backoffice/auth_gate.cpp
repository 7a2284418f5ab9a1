/*
 * Decides what happens to each datagram the back office reads, and seals the replies to those that
 * pass. Check opens a datagram against the keys as a station's, and only after its code verifies
 * does it consult the sender's replay window. Every drop is counted by reason. The caller gets a
 * refusal flag limited per server and per address, and a log line limited per address. Seal finds
 * the key named by a passed datagram's KeyId again at send time. BoLoadSenderId reads the stored
 * sender id, or draws a new one and writes it through a temporary file.
 */
#include "auth_gate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

// fKeys is declared before fSealer, so it is filled first, and the sealer is built from the member
// rather than from the moved-from parameter.
TBoAuthGate::TBoAuthGate(TSiteKeys Keys, std::string Sender, int64_t Epoch)
    : fKeys(std::move(Keys)), fSealer(fKeys, TAuthRole::BackOffice, std::move(Sender), Epoch) {}

const char* BoGateDropText(TBoGateDrop Why) {
  switch (Why) {
    case TBoGateDrop::NotSealed:
      return "not sealed";
    case TBoGateDrop::Malformed:
      return "malformed seal";
    case TBoGateDrop::UnknownKey:
      return "unknown or expired key";
    case TBoGateDrop::BadMac:
      return "wrong code";
    case TBoGateDrop::WrongRole:
      return "sealed by a back office";
    case TBoGateDrop::Replay:
      return "replayed";
    case TBoGateDrop::Count:
      break;
  }
  // Reached only for Count or a value outside the enumeration.
  return "";
}

uint64_t TBoAuthGate::DroppedTotal() const {
  uint64_t n = 0;
  for (uint64_t d : fDropped) n += d;
  return n;
}

TBoGateResult TBoAuthGate::Check(std::string_view Datagram, std::string_view Address, size_t Server,
                                 int64_t WallMs, int64_t MonoMs) {
  TBoGateResult r;
  // Only the station role is accepted: a datagram sealed by another back office comes back as
  // WrongRole.
  const TOpened o = OpenDatagram(fKeys, TAuthRole::Station, Datagram, WallMs);
  switch (o.Result) {
    case TOpenResult::Ok:
      // The window moves only now that the code verified: a forged datagram cannot move it.
      if (fReplay.Accept(o.Header.Sender, o.Header.Epoch, o.Header.Seq)) {
        ++fPassed;
        r.Pass = true;
        r.Inner = o.Inner;
        r.KeyId = o.Key->Id;
        return r;
      }
      r.Drop = TBoGateDrop::Replay;
      break;
    case TOpenResult::NotSealed:
    case TOpenResult::Refusal:  // a back office never receives one from a desk
      r.Drop = TBoGateDrop::NotSealed;
      break;
    case TOpenResult::Malformed:
      r.Drop = TBoGateDrop::Malformed;
      break;
    case TOpenResult::UnknownKey:
      r.Drop = TBoGateDrop::UnknownKey;
      break;
    case TOpenResult::BadMac:
      r.Drop = TBoGateDrop::BadMac;
      break;
    case TOpenResult::WrongRole:
      r.Drop = TBoGateDrop::WrongRole;
      break;
  }
  // Every path that did not return above counts here, replays included.
  ++fDropped[static_cast<size_t>(r.Drop)];
  int64_t held = 0;
  // A replay never earns a refusal, and a server index of 3 or more gets none, since there are
  // only three refusal limits.
  if (r.Drop != TBoGateDrop::Replay && Server < 3)
    r.Refuse = fRefusalLimit[Server].Allow(Address, MonoMs, held);
  if (fLogLimit.Allow(Address, MonoMs, held)) {
    r.LogLine = std::string("dropped: ") + BoGateDropText(r.Drop) + " (site key required)";
    if (held > 0)
      r.LogLine +=
          "; " + std::to_string(held) + " more dropped from this address in the minute before";
    // The sum of all reasons' counters, not only this address's.
    r.LogLine += "; " + std::to_string(DroppedTotal()) + " dropped in all";
  }
  return r;
}

std::string TBoAuthGate::Seal(std::string_view Inner, std::string_view KeyId, int64_t WallMs) {
  const TSiteKey* key = fKeys.Find(KeyId, WallMs);
  // An empty result tells the caller that no sealed reply can be made, for example when the key's
  // day has ended since the request passed.
  if (key == nullptr) return std::string();
  std::optional<std::string> s = fSealer.Seal(Inner, WallMs, key);
  return s ? std::move(*s) : std::string();
}

bool BoLoadSenderId(const std::string& DataDir, std::string& Id, std::string& Error) {
  const std::string path = (std::filesystem::path(DataDir) / CONST_BO_SENDER_ID_FILENAME).string();
  const auto wellFormed = [](const std::string& s) {
    return s.size() == CONST_AUTH_SENDER_HEX && std::all_of(s.begin(), s.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
  };
  {
    std::ifstream in(path);
    std::string line;
    if (in && std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (wellFormed(line)) {
        Id = line;
        return true;
      }
      // A malformed file is an error rather than being overwritten, so a stored id is never
      // replaced without someone removing the file.
      Error = path + ": not 16 lower-case hexadecimal digits (remove it to draw a new id)";
      return false;
    }
  }
  // Drawn from the key's own random source: 8 bytes as 16 hex digits.
  const TSiteKeyBytes random = NewSiteKeyBytes();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Each of the first CONST_AUTH_SENDER_HEX / 2 bytes gives two digits, high nibble first: byte
  // 0x3c gives "3c".
  for (size_t i = 0; i < CONST_AUTH_SENDER_HEX / 2; ++i) {
    id.push_back(kHex[random[i] >> 4]);
    id.push_back(kHex[random[i] & 15]);
  }
  const std::string tmp = path + ".tmp";
  // Writing a temporary file, syncing it, then renaming it means the id file is either absent or
  // whole after a crash.
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    const std::string text = id + "\n";
    ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
         fdatasync(fd) == 0;
    // close runs even after a failed write, so the descriptor is released on every path.
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  }
  if (!ok) {
    Error = path + ": " + std::strerror(errno);
    // A failed attempt leaves no temporary file for the next start.
    std::remove(tmp.c_str());
    return false;
  }
  Id = std::move(id);
  return true;
}

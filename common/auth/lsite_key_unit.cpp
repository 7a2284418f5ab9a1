#include "lsite_key_unit.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lread_unit.h"

namespace {

void EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

constexpr char kHex[] = "0123456789abcdef";

std::string ToHex(const unsigned char* Bytes, size_t N) {
  std::string s(N * 2, '0');
  for (size_t i = 0; i < N; ++i) {
    s[2 * i] = kHex[Bytes[i] >> 4];
    s[2 * i + 1] = kHex[Bytes[i] & 15];
  }
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool LowerHex(std::string_view s, size_t Len) {
  if (s.size() != Len) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// 1 to 2^63 - 1 in decimal, no sign, no leading zero.
bool PositiveDecimal(std::string_view s, int64_t& Out) {
  uint64_t v = 0;
  if (s.empty() || s[0] == '0' || !ParseDecimal(s, 19, INT64_MAX, v)) return false;
  Out = static_cast<int64_t>(v);
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "AAAA-MM-JJ" to the first ms after that day ends (UTC); nullopt when not a calendar day.
std::optional<int64_t> DayEndMs(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int v[3] = {0, 0, 0};
  const std::pair<size_t, size_t> parts[3] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    uint64_t part = 0;
    if (!ParseDecimal(s.substr(parts[i].first, parts[i].second), parts[i].second, 9999, part))
      return std::nullopt;
    v[i] = static_cast<int>(part);
  }
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (v[0] % 4 == 0 && v[0] % 100 != 0) || v[0] % 400 == 0;
  if (v[0] < 1970 || v[1] < 1 || v[1] > 12 || v[2] < 1) return std::nullopt;
  if (v[2] > kDays[v[1] - 1] + (v[1] == 2 && leap ? 1 : 0)) return std::nullopt;
  return (DaysFromCivil(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2])) + 1) *
         int64_t{86400000};
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string Mac(const TSiteKey& Key, std::string_view Head, std::string_view Inner) {
  EnsureSodium();
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, Key.Bytes.data(), Key.Bytes.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(Head.data()),
                                Head.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(Inner.data()),
                                Inner.size());
  unsigned char out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_final(&st, out);
  return ToHex(out, sizeof out);
}

}  // namespace

std::string SiteKeyId(const TSiteKeyBytes& Bytes) {
  EnsureSodium();
  static constexpr std::string_view kLabel = "TAVELO-KEY-ID";
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(kLabel.data()),
                            kLabel.size());
  crypto_hash_sha256_update(&st, Bytes.data(), Bytes.size());
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, out);
  return ToHex(out, CONST_AUTH_KEYID_HEX / 2);
}

TSiteKeyBytes NewSiteKeyBytes() {
  EnsureSodium();
  TSiteKeyBytes b;
  randombytes_buf(b.data(), b.size());
  return b;
}

bool MakeSiteKey(const TSiteKeyBytes& Bytes, std::string_view Until, TSiteKey& Out) {
  TSiteKey k;
  k.Bytes = Bytes;
  k.Id = SiteKeyId(Bytes);
  if (!Until.empty()) {
    const auto end = DayEndMs(Until);
    if (!end) return false;
    k.UntilText = std::string(Until);
    k.UntilEndMs = *end;
  }
  Out = std::move(k);
  return true;
}

bool TSiteKeys::Parse(std::string_view Text, std::string& Error) {
  fKeys.clear();
  std::vector<TSiteKey> keys;
  size_t lineNo = 0;
  while (!Text.empty()) {
    const size_t eol = Text.find('\n');
    std::string_view line = Trim(Text.substr(0, eol));
    Text = eol == std::string_view::npos ? std::string_view{} : Text.substr(eol + 1);
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    const auto fail = [&](const std::string& Why) {
      Error = "line " + std::to_string(lineNo) + ": " + Why;
      return false;
    };
    const size_t sp = line.find_first_of(" \t");
    const std::string_view hex = line.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? "" : Trim(line.substr(sp));
    if (hex.size() != CONST_SITE_KEY_BYTES * 2 ||
        !std::all_of(hex.begin(), hex.end(), [](char c) { return HexValue(c) >= 0; })) {
      return fail("expected a key of 64 hexadecimal digits");
    }
    TSiteKeyBytes bytes;
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<unsigned char>(HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]));
    }
    std::string_view until;
    if (!rest.empty()) {
      if (rest.substr(0, 5) != "until" || rest.size() < 6 || (rest[5] != ' ' && rest[5] != '\t')) {
        return fail("after the key, expected nothing or \"until AAAA-MM-JJ\"");
      }
      until = Trim(rest.substr(5));
    }
    TSiteKey key;
    if (!MakeSiteKey(bytes, until, key)) return fail("\"" + std::string(until) + "\" is not a day");
    if (keys.size() == CONST_SITE_KEY_MAX_KEYS) {
      return fail("more than " + std::to_string(CONST_SITE_KEY_MAX_KEYS) + " keys");
    }
    keys.push_back(std::move(key));
  }
  if (keys.empty()) {
    Error = "no key in the file";
    return false;
  }
  fKeys = std::move(keys);
  return true;
}

bool TSiteKeys::Load(const std::string& Path, std::string& Error) {
  fKeys.clear();
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error = Path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Error = Path + ": not a regular file";
    return false;
  }
  if ((st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    close(fd);
    Error = Path + ": others may read or write it (chmod o-rw " + Path + ")";
    return false;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 65536) {
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (n < 0) {
    Error = Path + ": " + std::strerror(errno);
    return false;
  }
  if (!Parse(text, Error)) {
    Error = Path + ", " + Error;
    return false;
  }
  return true;
}

std::string TSiteKeys::Format() const {
  std::string s =
      "# Tavelo site key (HMAC-SHA-256). Keep it secret: root:tavelo 0640 on a desk,\n"
      "# the back office's service user only (0600) on its host.\n";
  for (const TSiteKey& k : fKeys) {
    s += ToHex(k.Bytes.data(), k.Bytes.size());
    if (!k.UntilText.empty()) s += " until " + k.UntilText;
    s += '\n';
  }
  return s;
}

const TSiteKey* TSiteKeys::SendKey(int64_t NowMs) const {
  for (const TSiteKey& k : fKeys) {
    if (k.ValidAt(NowMs)) return &k;
  }
  return nullptr;
}

const TSiteKey* TSiteKeys::Find(std::string_view Id, int64_t NowMs) const {
  for (const TSiteKey& k : fKeys) {
    if (k.Id == Id && k.ValidAt(NowMs)) return &k;
  }
  return nullptr;
}

std::string SealDatagram(const TSiteKey& Key, TAuthRole Role, std::string_view Sender,
                         int64_t Epoch, int64_t Seq, std::string_view Inner) {
  std::string head;
  head.reserve(CONST_AUTH_OVERHEAD + Inner.size());
  head.append(CONST_AUTH_MARKER);
  head += ';';
  head += static_cast<char>(Role);
  head += ';';
  head += Key.Id;
  head += ';';
  head.append(Sender);
  head += ';';
  head += std::to_string(Epoch);
  head += ';';
  head += std::to_string(Seq);
  head += ';';
  const std::string mac = Mac(Key, head, Inner);
  head += mac;
  head += ';';
  head.append(Inner);
  return head;
}

const char* OpenResultText(TOpenResult R) {
  switch (R) {
    case TOpenResult::Ok:
      return "sealed";
    case TOpenResult::NotSealed:
      return "not sealed";
    case TOpenResult::Refusal:
      return "key refused";
    case TOpenResult::Malformed:
      return "malformed seal";
    case TOpenResult::UnknownKey:
      return "unknown or expired key";
    case TOpenResult::BadMac:
      return "wrong code";
    case TOpenResult::WrongRole:
      return "wrong role";
  }
  return "";
}

TOpened OpenDatagram(const TSiteKeys& Keys, TAuthRole Expected, std::string_view Datagram,
                     int64_t NowMs) {
  TOpened r;
  if (Datagram.substr(0, CONST_AUTH_MARKER.size()) != CONST_AUTH_MARKER ||
      Datagram.size() == CONST_AUTH_MARKER.size() || Datagram[CONST_AUTH_MARKER.size()] != ';') {
    return r;
  }
  if (Datagram == CONST_AUTH_REFUSAL) {
    r.Result = TOpenResult::Refusal;
    return r;
  }
  r.Result = TOpenResult::Malformed;
  // Seven fields after the marker; INNER is the rest.
  std::string_view f[6];
  size_t pos = CONST_AUTH_MARKER.size() + 1;
  for (auto& field : f) {
    const size_t semi = Datagram.find(';', pos);
    if (semi == std::string_view::npos) return r;
    field = Datagram.substr(pos, semi - pos);
    pos = semi + 1;
  }
  const size_t headEnd = pos - (f[5].size() + 1);  // everything before MAC
  if (f[0].size() != 1 || (f[0][0] != 's' && f[0][0] != 'b')) return r;
  r.Header.Role = static_cast<TAuthRole>(f[0][0]);
  if (!LowerHex(f[1], CONST_AUTH_KEYID_HEX)) return r;
  r.Header.KeyId = f[1];
  if (!LowerHex(f[2], CONST_AUTH_SENDER_HEX)) return r;
  r.Header.Sender = f[2];
  if (!PositiveDecimal(f[3], r.Header.Epoch) || !PositiveDecimal(f[4], r.Header.Seq)) return r;
  if (!LowerHex(f[5], CONST_AUTH_MAC_HEX)) return r;
  const std::string_view inner = Datagram.substr(pos);
  if (inner.empty()) return r;
  const TSiteKey* key = Keys.Find(r.Header.KeyId, NowMs);
  if (key == nullptr) {
    r.Result = TOpenResult::UnknownKey;
    return r;
  }
  const std::string mac = Mac(*key, Datagram.substr(0, headEnd), inner);
  if (sodium_memcmp(mac.data(), f[5].data(), CONST_AUTH_MAC_HEX) != 0) {
    r.Result = TOpenResult::BadMac;
    return r;
  }
  if (r.Header.Role != Expected) {
    r.Result = TOpenResult::WrongRole;
    return r;
  }
  r.Result = TOpenResult::Ok;
  r.Inner = inner;
  r.Key = key;
  return r;
}

void TReplayWindow::Shift(int64_t By) {
  constexpr int64_t kWords = CONST_AUTH_REPLAY_WINDOW / 64;
  if (By >= CONST_AUTH_REPLAY_WINDOW) {
    fSeen.fill(0);
    return;
  }
  const int64_t words = By / 64;
  const int bits = static_cast<int>(By % 64);
  for (int64_t i = kWords - 1; i >= 0; --i) {
    const int64_t src = i - words;
    uint64_t v = src >= 0 ? fSeen[static_cast<size_t>(src)] << bits : 0;
    if (bits != 0 && src - 1 >= 0) v |= fSeen[static_cast<size_t>(src - 1)] >> (64 - bits);
    fSeen[static_cast<size_t>(i)] = v;
  }
}

bool TReplayWindow::Accept(int64_t Epoch, int64_t Seq) {
  if (Epoch < fEpoch || Seq <= 0) return false;
  if (Epoch > fEpoch) {
    fEpoch = Epoch;
    fHighest = Seq;
    fSeen.fill(0);
    fSeen[0] = 1;
    return true;
  }
  if (Seq > fHighest) {
    Shift(Seq - fHighest);
    fHighest = Seq;
    fSeen[0] |= 1;
    return true;
  }
  const int64_t age = fHighest - Seq;
  if (age >= CONST_AUTH_REPLAY_WINDOW) return false;
  uint64_t& word = fSeen[static_cast<size_t>(age / 64)];
  const uint64_t bit = uint64_t{1} << (age % 64);
  if ((word & bit) != 0) return false;
  word |= bit;
  return true;
}

bool TReplayGuard::Accept(std::string_view Sender, int64_t Epoch, int64_t Seq) {
  auto it = fWindows.find(std::string(Sender));
  if (it == fWindows.end()) {
    if (fWindows.size() >= fMax) {
      auto oldest = std::min_element(fWindows.begin(), fWindows.end(), [](auto& a, auto& b) {
        return a.second.LastUse < b.second.LastUse;
      });
      fWindows.erase(oldest);
    }
    it = fWindows.emplace(std::string(Sender), TEntry{}).first;
  }
  if (!it->second.Window.Accept(Epoch, Seq)) return false;
  it->second.LastUse = ++fUse;
  return true;
}

int64_t ReserveAuthEpoch(const std::string& Path, int64_t NowMs, std::string& Error) {
  int64_t kept = 0;
  {
    std::ifstream in(Path);
    std::string line;
    if (in && std::getline(in, line)) PositiveDecimal(Trim(line), kept);
  }
  const int64_t epoch =
      std::max(kept == INT64_MAX ? kept : kept + 1, std::max<int64_t>(1, NowMs / 1000));
  const std::string tmp = Path + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    const std::string text = std::to_string(epoch) + "\n";
    ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
         fdatasync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), Path.c_str()) == 0;
  }
  if (!ok) {
    Error = Path + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return std::max<int64_t>(1, NowMs / 1000);
  }
  return epoch;
}

std::optional<std::string> TSealer::Seal(std::string_view Inner, int64_t NowMs,
                                         const TSiteKey* Key) {
  const TSiteKey* k = Key != nullptr ? Key : fKeys.SendKey(NowMs);
  if (k == nullptr) return std::nullopt;
  return SealDatagram(*k, fRole, fSender, fEpoch, ++fSeq, Inner);
}

bool TPerSourceLimit::Allow(std::string_view Source, int64_t NowMs, int64_t& Suppressed) {
  Suppressed = 0;
  auto it = fSources.find(std::string(Source));
  if (it == fSources.end()) {
    if (fSources.size() >= fMax) {
      // Forget the sources quiet for a period; if none, the oldest.
      for (auto i = fSources.begin(); i != fSources.end();) {
        i = NowMs - i->second.LastMs >= fPeriodMs ? fSources.erase(i) : std::next(i);
      }
      if (fSources.size() >= fMax) {
        fSources.erase(std::min_element(fSources.begin(), fSources.end(), [](auto& a, auto& b) {
          return a.second.LastMs < b.second.LastMs;
        }));
      }
    }
    fSources.emplace(std::string(Source), TEntry{NowMs, 0});
    return true;
  }
  if (NowMs - it->second.LastMs >= fPeriodMs) {
    Suppressed = it->second.Held;
    it->second = TEntry{NowMs, 0};
    return true;
  }
  ++it->second.Held;
  return false;
}

// Networks allowed to speak to the back office: parsing, matching, the default list.
#include "allow.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace {

// Parses a numeric IPv4 or IPv6 address.
bool ParseAddress(std::string_view Text, TBoNetwork& Net) {
  // Text at least INET6_ADDRSTRLEN long is refused before it is copied into the string that
  // inet_pton reads. Prefix is left for the caller to set.
  if (Text.empty() || Text.size() >= INET6_ADDRSTRLEN) return false;
  const std::string s(Text);
  // An IPv4 address fills only the first 4 bytes, so clearing all 16 first keeps the rest zero for
  // the whole-array comparisons in BoDefaultAllowList.
  Net.Bytes.fill(0);
  if (inet_pton(AF_INET, s.c_str(), Net.Bytes.data()) == 1) {
    Net.Family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), Net.Bytes.data()) == 1) {
    Net.Family = AF_INET6;
    return true;
  }
  return false;
}

int MaxPrefix(int Family) {
  return Family == AF_INET ? 32 : 128;
}

// The ten zero bytes and two 0xff bytes that open an IPv4-mapped IPv6 address.
constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool Mapped(const TBoNetwork& Net) {
  return Net.Family == AF_INET6 && std::memcmp(Net.Bytes.data(), kMapped, 12) == 0;
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) becomes the IPv4 address.
void Unmap(TBoNetwork& Net) {
  if (!Mapped(Net)) return;
  std::memmove(Net.Bytes.data(), Net.Bytes.data() + 12, 4);
  std::memset(Net.Bytes.data() + 4, 0, 12);
  Net.Family = AF_INET;
  Net.Prefix = Net.Prefix >= 96 ? Net.Prefix - 96 : 0;
}

// True when the first Prefix bits of A and B agree.
bool SamePrefix(const std::array<uint8_t, 16>& A, const std::array<uint8_t, 16>& B, int Prefix) {
  // Whole bytes are compared first, then the leading bits of the next byte. For Prefix 20, two
  // bytes are compared, then byte 2 under mask 0xf0. Prefix 128 returns before reading past the
  // array, and Prefix 0 matches anything.
  const int whole = Prefix / 8;
  if (std::memcmp(A.data(), B.data(), static_cast<size_t>(whole)) != 0) return false;
  const int rest = Prefix % 8;
  if (rest == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (A[whole] & mask) == (B[whole] & mask);
}

// Leading one bits of a netmask.
int PrefixOf(const uint8_t* Mask, size_t Bytes) {
  int n = 0;
  for (size_t i = 0; i < Bytes; ++i)
    for (int b = 7; b >= 0; --b) {
      if (!(Mask[i] & (1 << b))) return n;
      ++n;
    }
  return n;
}

}  // namespace

bool BoParseNetwork(std::string_view Text, TBoNetwork& Net, std::string& Error) {
  const size_t slash = Text.find('/');
  const std::string_view address = Text.substr(0, slash);
  if (!ParseAddress(address, Net)) {
    Error = "\"" + std::string(address) + "\" is not an IPv4 or IPv6 address";
    return false;
  }
  Net.Prefix = MaxPrefix(Net.Family);
  if (slash != std::string_view::npos) {
    const std::string_view p = Text.substr(slash + 1);
    int value = -1;
    // Plain decimal digits only: no sign ("/-0" would read as 0, everyone), no spaces.
    const bool digits =
        !p.empty() && p.size() <= 3 && p.find_first_not_of("0123456789") == std::string_view::npos;
    // Leading zeros pass ("/033" is 33). A value above the family's maximum, such as "/33" on
    // IPv4, is refused below.
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (!digits || ec != std::errc() || end != p.data() + p.size() || value < 0 ||
        value > MaxPrefix(Net.Family)) {
      Error = "\"" + std::string(p) + "\" is not a prefix length of 0 to " +
              std::to_string(MaxPrefix(Net.Family));
      return false;
    }
    Net.Prefix = value;
  }
  // A v4-mapped network shorter than its mapping prefix would cover more than IPv4 senders
  // (below /96, unmapped, it would become 0.0.0.0/0: everyone).
  if (Mapped(Net) && Net.Prefix < 96) {
    Error = "a v4-mapped network needs a prefix of 96 to 128, not " + std::to_string(Net.Prefix) +
            " (write the IPv4 network instead, e.g. 1.2.3.0/24)";
    return false;
  }
  // Unmapping only after the range check means a mapped network always becomes an IPv4 network of
  // 0 to 32 bits.
  Unmap(Net);
  return true;
}

std::string BoNetworkText(const TBoNetwork& Net) {
  std::array<uint8_t, 16> masked{};
  for (int bit = 0; bit < Net.Prefix; ++bit)
    masked[bit / 8] |= static_cast<uint8_t>(Net.Bytes[bit / 8] & (0x80 >> (bit % 8)));
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(Net.Family, masked.data(), text, sizeof text);
  return std::string(text) + "/" + std::to_string(Net.Prefix);
}

// Either the whole list is taken or none of it. Items gather in found and are appended only once
// every comma-separated item parses. An empty item, as in "a,,b" or a trailing comma, fails.
// Duplicates are kept.
bool TBoAllowList::Add(std::string_view Text, std::string& Error) {
  std::vector<TBoNetwork> found;
  size_t from = 0;
  while (true) {
    const size_t comma = Text.find(',', from);
    const std::string_view item =
        Text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    TBoNetwork net;
    std::string why;
    if (item.empty()) {
      Error = "empty network in \"" + std::string(Text) + "\"";
      return false;
    }
    if (!BoParseNetwork(item, net, why)) {
      Error = "bad network \"" + std::string(item) + "\": " + why +
              " (expected ADDRESS or ADDRESS/PREFIX, e.g. 192.168.1.0/24)";
      return false;
    }
    found.push_back(net);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  fNetworks.insert(fNetworks.end(), found.begin(), found.end());
  return true;
}

// Families other than IPv4 and IPv6 are refused.
bool TBoAllowList::Allows(const sockaddr_storage& Address) const {
  TBoNetwork sender;
  if (Address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(Address);
    sender.Family = AF_INET;
    std::memcpy(sender.Bytes.data(), &a.sin_addr, 4);
  } else if (Address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(Address);
    sender.Family = AF_INET6;
    sender.Prefix = 128;
    std::memcpy(sender.Bytes.data(), &a.sin6_addr, 16);
  } else {
    return false;
  }
  // An IPv4 sender seen through a dual-stack socket (v4-mapped) matches the IPv4 networks by
  // its IPv4 address and the IPv6 networks that cover its mapped form ("::/0" covers it).
  TBoNetwork v4 = sender;
  Unmap(v4);
  for (const TBoNetwork& n : fNetworks) {
    if (n.Family == AF_INET && v4.Family == AF_INET && SamePrefix(n.Bytes, v4.Bytes, n.Prefix))
      return true;
    if (n.Family == AF_INET6 && sender.Family == AF_INET6 &&
        SamePrefix(n.Bytes, sender.Bytes, n.Prefix))
      return true;
  }
  return false;
}

// Text is turned into a socket address so it takes the same matching path. Text that is not an
// address is refused.
bool TBoAllowList::Allows(std::string_view Address) const {
  TBoNetwork n;
  if (!ParseAddress(Address, n)) return false;
  sockaddr_storage s{};
  if (n.Family == AF_INET) {
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, n.Bytes.data(), 4);
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    std::memcpy(&a.sin6_addr, n.Bytes.data(), 16);
  }
  return Allows(s);
}

// The output is comma-separated in the form Add accepts, with host bits cleared.
std::string TBoAllowList::Text() const {
  std::string out;
  for (const TBoNetwork& n : fNetworks) {
    if (!out.empty()) out += ",";
    out += BoNetworkText(n);
  }
  return out;
}

// If getifaddrs fails, the list is empty. Entries lacking an address or netmask are skipped. Each
// network is copied out before freeifaddrs, and its address is kept unmasked.
std::vector<TBoNetwork> BoInterfaceNetworks() {
  std::vector<TBoNetwork> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_netmask) continue;
    TBoNetwork n;
    if (i->ifa_addr->sa_family == AF_INET) {
      n.Family = AF_INET;
      std::memcpy(n.Bytes.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      n.Prefix = PrefixOf(reinterpret_cast<const uint8_t*>(
                              &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr),
                          4);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      n.Family = AF_INET6;
      std::memcpy(n.Bytes.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                  16);
      n.Prefix = PrefixOf(reinterpret_cast<const uint8_t*>(
                              &reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask)->sin6_addr),
                          16);
    } else {
      continue;
    }
    out.push_back(n);
  }
  freeifaddrs(list);
  return out;
}

// Loopback is always allowed. If the bind address does not parse, nothing else is added.
TBoAllowList BoDefaultAllowList(const std::string& BindAddress,
                                const std::vector<TBoNetwork>& Interfaces) {
  TBoAllowList list;
  std::string ignored;
  list.Add("127.0.0.0/8,::1/128", ignored);
  TBoNetwork bound;
  if (!ParseAddress(BindAddress, bound)) return list;
  static const std::array<uint8_t, 16> kZero{};
  const bool wildcard = bound.Bytes == kZero;
  Unmap(bound);
  for (const TBoNetwork& i : Interfaces) {
    const bool mine = wildcard ? (bound.Family == AF_INET6 || i.Family == AF_INET)
                               : (i.Family == bound.Family && i.Bytes == bound.Bytes);
    if (!mine) continue;
    bool known = false;
    for (const TBoNetwork& n : list.Networks())
      known = known || (n.Family == i.Family && n.Prefix <= i.Prefix &&
                        SamePrefix(n.Bytes, i.Bytes, n.Prefix));
    if (!known) list.Add(i);
  }
  return list;
}

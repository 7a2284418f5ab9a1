// The senders the back office answers: a list of networks, each an IPv4 or IPv6 address with
// a prefix length. A datagram from anywhere else is not read as a request and gets no reply.
// - Text form: "NET[,NET...]", NET being ADDRESS or ADDRESS/PREFIX ("192.168.1.0/24",
//   "10.0.0.7", "fd00::/8"); a bare address is that one host.
// - An IPv4 sender seen through an IPv6 socket (::ffff:a.b.c.d) matches the IPv4 networks by
//   its IPv4 address and the IPv6 networks that cover its mapped form ("::/0" is everyone).
// - A prefix is plain decimal digits; a v4-mapped network ("::ffff:a.b.c.d/p") needs p >= 96
//   and is kept as the IPv4 network a.b.c.d/(p - 96).
// - Default: the loopback networks, and the network of the bound address's interface (of every
//   interface when bound to the wildcard address).
#pragma once
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TBoNetwork {
  int Family = AF_INET;             // AF_INET or AF_INET6
  std::array<uint8_t, 16> Bytes{};  // the address (4 bytes used for IPv4), as written
  int Prefix = 32;                  // leading bits that must match

  bool operator==(const TBoNetwork&) const = default;
};

// One network in text form. False with Error saying what is wrong.
bool BoParseNetwork(std::string_view Text, TBoNetwork& Net, std::string& Error);
// "a.b.c.d/p" or "x::y/p", with the host bits cleared.
std::string BoNetworkText(const TBoNetwork& Net);

class TBoAllowList {
 public:
  // Adds the networks of "NET[,NET...]". On an error nothing is added and Error names the bad
  // entry.
  bool Add(std::string_view Text, std::string& Error);
  void Add(const TBoNetwork& Net) { fNetworks.push_back(Net); }
  bool Allows(const sockaddr_storage& Address) const;
  // The same for an address in text form (false when it is not an address).
  bool Allows(std::string_view Address) const;
  bool Empty() const { return fNetworks.empty(); }
  const std::vector<TBoNetwork>& Networks() const { return fNetworks; }
  // The networks, comma-separated, for the start-up line.
  std::string Text() const;

 private:
  std::vector<TBoNetwork> fNetworks;
};

// The address and prefix length of every address of the machine's interfaces.
std::vector<TBoNetwork> BoInterfaceNetworks();
// The default list for a bound address (numeric), given the interfaces' addresses: 127.0.0.0/8
// and ::1/128, plus the network of each interface address equal to the bound one (all of them
// for 0.0.0.0, and for :: which also receives IPv4).
TBoAllowList BoDefaultAllowList(const std::string& BindAddress,
                                const std::vector<TBoNetwork>& Interfaces);

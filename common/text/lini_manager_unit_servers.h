// The address and port of one back-office server, read from the settings file the way the
// station's wiring reads them (the port with GetInt, then the address with Get, with the
// reader's own reports), and checked: each value that cannot reach the server gives a
// problem in words an administrator can act on (the server, the key, the value found, what
// is expected, the file). They go through the messenger, which writes them to stderr at once
// and keeps them for the trace window while it does not exist yet (HoldEarlyTrace).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lini_manager_unit.h"

enum class TServerAddressKind { Empty, IPv4, IPv6, HostName, Invalid };

// What kind of address Text is: an IPv4 dotted quad, an IPv6 address, a host name (labels
// of letters, digits and "-", 1 to 63 bytes each, 253 in all, not all digits), or nothing
// usable. Spaces around are not allowed: the settings reader has already removed them.
TServerAddressKind ClassifyServerAddress(std::string_view Text);

struct TServerSetting {
  const char* Server;  // the server's name in the messages: "Articles", "Gestion", "Compta"
  const char* AddressKey;
  const char* PortKey;
};

// The keys of the three servers in section "general", in the window's order (articles,
// gestion, compta): the station and tavelo_resend read them from here.
inline constexpr TServerSetting CONST_SERVER_SETTINGS[] = {
    {"Articles", "ArticlesServerIP", "ArticlesServerPort"},
    {"Gestion", "GestionServerIP", "GestionServerPort"},
    {"Compta", "ComptaServerIP", "ComptaServerPort"},
};

struct TServerEndpoint {
  std::string Address;
  uint16_t Port = 0;  // the low 16 bits of the value read
};

// Reads and checks one server's settings from section "general". A port that is not an
// integer is reported by the reader itself (GetInt, a box) and here with M.Warning; a port
// outside 1..65535 and an address that is empty or not an address are reported here with
// M.Error. Every problem is also appended to Problems.
TServerEndpoint ReadServerSetting(const TIniManager& Ini, const TServerSetting& Setting,
                                  std::vector<std::string>& Problems);

/*
 * Checks one server's address and port from section "general". ClassifyServerAddress sorts an
 * address text into empty, IPv4, IPv6, host name or invalid, using inet_pton and a host-name
 * grammar. ReadServerSetting reads the port and then the address through TIniManager. Each
 * unusable value becomes a message that is sent to M and also appended to the caller's Problems.
 * The endpoint is returned even when problems were found.
 */
#include "lini_manager_unit_servers.h"

#include <arpa/inet.h>

#include "lstring_manager_unit.h"
#include "ltrace_unit.h"

namespace {
constexpr const char* kSection = "general";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHostNameLabel(std::string_view label) {
  // A label is 1 to 63 bytes of ASCII letters, digits and '-', and it may not start or end with
  // '-'. An empty label, as in "a..b", fails here.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
    return false;
  for (char c : label)
    if (!(IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// Labels separated by single dots, one trailing dot allowed; an all-digit name is a
// mistyped address, not a name.
bool IsHostName(std::string_view text) {
  // One trailing dot is dropped before the checks, so "srv.local." passes, while "srv.local.."
  // leaves an empty last label and fails.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  bool allDigitsAndDots = true;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!IsHostNameLabel(label)) return false;
    for (char c : label)
      if (!IsDigit(c)) allDigitsAndDots = false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !allDigitsAndDots;
}

// "Réglage du serveur Articles (file : what was found, what is expected)".
std::string Problem(const TServerSetting& Setting, const std::string& Finding) {
  return std::string("Réglage du serveur ") + Setting.Server + Finding;
}

void Record(std::vector<std::string>& Problems, const std::string& Text) {
  Problems.push_back(Text);
}
}  // namespace

TServerAddressKind ClassifyServerAddress(std::string_view Text) {
  if (Text.empty()) return TServerAddressKind::Empty;
  if (Text.size() > 253) return TServerAddressKind::Invalid;
  const std::string text(Text);
  unsigned char buffer[16];
  // Any colon selects the IPv6 parser alone, so "host:8080" is Invalid rather than a host name
  // with a port.
  if (text.find(':') != std::string::npos)
    return inet_pton(AF_INET6, text.c_str(), buffer) == 1 ? TServerAddressKind::IPv6
                                                          : TServerAddressKind::Invalid;
  if (inet_pton(AF_INET, text.c_str(), buffer) == 1) return TServerAddressKind::IPv4;
  return IsHostName(Text) ? TServerAddressKind::HostName : TServerAddressKind::Invalid;
}

TServerEndpoint ReadServerSetting(const TIniManager& Ini, const TServerSetting& Setting,
                                  std::vector<std::string>& Problems) {
  static constexpr const char* kPortExpected = "un port de 1 à 65535 est attendu";
  TServerEndpoint endpoint;
  // The port first, then the address, as the wiring reads them.
  const int32_t port = Ini.GetInt(kSection, Setting.PortKey);
  // The value is cut to its low 16 bits: 70000 becomes 4464 and -1 becomes 65535. The range check
  // below reports such values.
  endpoint.Port = static_cast<uint16_t>(static_cast<uint32_t>(port));
  int32_t unused = 0;
  // GetOptional reads the text again without a second report. This tells a non-integer, for which
  // GetInt gave 0 and already reported, apart from an integer that is out of range.
  const bool isInteger =
      EnsureStringManager()->TryStrToInt32(Ini.GetOptional(kSection, Setting.PortKey), unused);
  if (!isInteger) {
    // The reader has shown its own box with these details: a warning here, without a box.
    const std::string text =
        Problem(Setting, Ini.Finding(kSection, Setting.PortKey, kPortExpected));
    M->Warning(text);
    Record(Problems, text);
  } else if (port < 1 || port > 65535) {
    const std::string text =
        Problem(Setting, Ini.Finding(kSection, Setting.PortKey,
                                     std::string(kPortExpected) + " ; le port " +
                                         std::to_string(endpoint.Port) + " est utilisé"));
    M->Error(text);
    Record(Problems, text);
  }

  endpoint.Address = Ini.Get(kSection, Setting.AddressKey);
  const TServerAddressKind kind = ClassifyServerAddress(endpoint.Address);
  // Only Empty and Invalid are reported. IPv4 addresses, IPv6 addresses and host names are
  // accepted without any lookup.
  if (kind == TServerAddressKind::Empty || kind == TServerAddressKind::Invalid) {
    const std::string text =
        Problem(Setting, Ini.Finding(kSection, Setting.AddressKey,
                                     "une adresse IPv4 (quatre nombres de 0 à 255 séparés par des "
                                     "points), une adresse IPv6 ou un nom d'hôte est attendu"));
    M->Error(text);
    Record(Problems, text);
  }
  return endpoint;
}

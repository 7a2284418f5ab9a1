// tavelo_resend: the administrator's tool that sends again, to one back-office server, the
// reports of the desk journal of a time range and of chosen words (by default the facts
// "ADDCIP13", "ADDLOTETPEREMPTION" and "ADDBARCODE"; counted scans only when named). Each
// report leaves as the station sends it (the envelope of the link), in the journal's order,
// paced. The server's address and port are read from ./Data/Parametres.ini unless given.
// With the site key (docs/site-key.md: --key-file, else the station's own file) every datagram
// is sealed, under a sender drawn for the run (never the station's: the back office's window
// of the station must not move); a key file there that cannot be used sends nothing.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lclock_unit.h"
#include "lcommand_line_unit.h"
#include "lcommunicator_commands.h"
#include "lcommunicator_envelope.h"
#include "lcommunicator_seal.h"
#include "ldesk_reports_unit.h"
#include "lini_manager_unit.h"
#include "lini_manager_unit_servers.h"
#include "ljournal_unit.h"
#include "lread_unit.h"
#include "ltrace_unit.h"

namespace {

constexpr const char* kSettings = "./Data/Parametres.ini";

void Usage(std::ostream& Out) {
  Out << "usage: tavelo_resend --server articles|gestion|compta --from TIME --to TIME [options]\n"
         "  TIME is aaaa-mm-jj, aaaa-mm-jj hh:mm, aaaa-mm-jj hh:mm:ss or with .mmm (local time);\n"
         "  a date alone as --to means the end of that day. Both ends are included.\n"
         "  --words W[,W...]   command words to send again (default ADDCIP13,\n"
         "                     ADDLOTETPEREMPTION,ADDBARCODE); ARTICLESCAN and\n"
         "                     ARTICLESCANSTOCK are counted: name them to send them\n"
         "  --journal DIR      directory of the journals (default .)\n"
         "  --address HOST     server address (default: read from "
      << kSettings
      << ")\n"
         "  --port N           server UDP port (default: read from "
      << kSettings
      << ")\n"
         "  --key-file FILE    the site key (default: CleSite of "
      << kSettings << ", else " << CONST_SITE_KEY_PATH
      << ");\n"
         "                     no file there: sent unsealed\n"
         "  --pace-ms N        milliseconds between two reports (default 20)\n"
         "  --with-resent      also the reports the station itself sent again\n"
         "  --dry-run          list what would be sent, send nothing\n";
}

std::set<std::string> SplitWords(const std::string& Text) {
  std::set<std::string> words;
  size_t start = 0;
  while (start <= Text.size()) {
    const size_t comma = Text.find(',', start);
    const std::string w =
        Text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!w.empty()) words.insert(w);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return words;
}

// At most 6 decimal digits, at most Max.
bool ParseCount(const std::string& Text, long Max, long& Out) {
  uint64_t v = 0;
  if (!ParseDecimal(Text, 6, static_cast<uint64_t>(Max), v)) return false;
  Out = static_cast<long>(v);
  return true;
}

// A UDP socket connected to Host:Port, or -1.
int Connect(const std::string& Host, const std::string& Port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(Host.c_str(), Port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// Time given to the server's machine to say that nothing listens on the port (an ICMP "port
// unreachable", which the connected socket turns into ECONNREFUSED).
constexpr int kRefusalWaitMs = 300;

// The error the network reported for the connected socket within WaitMs (0 when none).
int PendingError(int Fd, int WaitMs) {
  pollfd p{Fd, 0, 0};
  poll(&p, 1, WaitMs);
  int error = 0;
  socklen_t len = sizeof error;
  getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &len);
  return error;
}

// The bare refusal of the site key among the datagrams the server sent back within WaitMs.
bool KeyRefusedBy(int Fd, int WaitMs) {
  pollfd p{Fd, POLLIN, 0};
  char buffer[256];
  while (poll(&p, 1, WaitMs) > 0 && (p.revents & POLLIN) != 0) {
    const ssize_t n = recv(Fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return false;
    if (std::string_view(buffer, static_cast<size_t>(n)) == CONST_AUTH_REFUSAL) return true;
  }
  return false;
}

void SayRefused(const std::string& Address, const std::string& Port, size_t Handed) {
  std::cerr << "tavelo_resend: " << Address << ":" << Port
            << " refused the reports: nothing listens on that port (start the back office, or "
               "check --address and --port); "
            << Handed << " report(s) handed to the network before, none known received\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string server, from, to, journal = ".", address, port, keyFile;
  std::set<std::string> words = {CMD_ADDCIP13, CMD_ADDLOTETPEREMPTION, CMD_ADDBARCODE};
  long paceMs = 20;
  bool withResent = false, dryRun = false;
  auto help = [] {
    Usage(std::cout);
    return false;
  };
  const std::vector<TCommandOption> options = {
      CommandSwitch("--help", help),
      CommandSwitch("-h", help),
      CommandFlag("--with-resent", withResent),
      CommandFlag("--dry-run", dryRun),
      CommandText("--server", server),
      CommandText("--from", from),
      CommandText("--to", to),
      CommandOption("--words",
                    [&](const std::string& V) {
                      words = SplitWords(V);
                      return true;  // an empty list is said below, with the other needs
                    }),
      CommandText("--journal", journal),
      CommandText("--address", address),
      CommandText("--port", port),
      CommandText("--key-file", keyFile),
      CommandOption("--pace-ms",
                    [&](const std::string& V) { return ParseCount(V, 60000, paceMs); }),
  };
  const TCommandLineOutcome read =
      ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc), 0, options);
  if (read.Kind == TCommandLineOutcome::Stopped) return 0;
  if (read.Kind == TCommandLineOutcome::MissingValue ||
      (read.Kind == TCommandLineOutcome::Unknown && !read.HasValue)) {
    std::cerr << "tavelo_resend: " << read.Name << " needs a value\n";
    Usage(std::cerr);
    return 2;
  }
  if (read.Kind != TCommandLineOutcome::Done) {
    std::cerr << "tavelo_resend: unknown option or bad value: " << read.Name << " " << read.Value
              << "\n";
    Usage(std::cerr);
    return 2;
  }

  int32_t serverIndex = -1;
  for (int32_t i = 0; i < CONST_NB_SERVEURS; ++i)
    if (server == ServerName(static_cast<TServer>(i))) serverIndex = i;
  TDateTime fromAt = 0, toAt = 0;
  if (serverIndex < 0 || !ParseJournalTime(from, fromAt) || !ParseJournalTime(to, toAt) ||
      words.empty()) {
    std::cerr << "tavelo_resend: --server (articles, gestion or compta), --from and --to are "
                 "needed, as dates and times; --words must name at least one word\n";
    Usage(std::cerr);
    return 2;
  }
  for (const std::string& w : words)
    if (!IsReportWord(w)) {
      std::cerr << "tavelo_resend: " << w << " is not a report the station sends\n";
      return 2;
    }
  if (to.size() == 10) toAt += 1.0 - 1.0 / 86400000.0;  // a date alone: its whole day

  if (address.empty() || port.empty() || keyFile.empty()) {
    TMessenger messenger;
    M = &messenger;
    const TIniManager ini(kSettings);
    const TServerSetting& keys = CONST_SERVER_SETTINGS[serverIndex];
    if (address.empty()) address = ini.GetOptional("general", keys.AddressKey);
    if (port.empty()) port = ini.GetOptional("general", keys.PortKey);
    if (keyFile.empty()) keyFile = ini.GetOptional("general", CONST_CLE_SITE_KEY);
    M = nullptr;
  }
  if (keyFile.empty()) keyFile = CONST_SITE_KEY_PATH;
  const int64_t nowMs = WallTimeMs();
  const std::shared_ptr<TLinkSealing> sealing =
      dryRun ? nullptr : LoadStationSealing(keyFile, RandomAuthSender(), "", nowMs);
  if (sealing && !sealing->Fault.empty()) {
    std::cerr << "tavelo_resend: the site key cannot be used, nothing sent: " << sealing->Fault
              << "\n";
    return 1;
  }
  if (!dryRun && (address.empty() || port.empty())) {
    std::cerr << "tavelo_resend: no address or port for the " << server << " server (give "
              << "--address and --port, or run where " << kSettings << " names them)\n";
    return 2;
  }

  size_t skipped = 0;
  const std::vector<TJournalEntry> entries =
      SelectJournalEntries(journal, fromAt, toAt, server, words, withResent, &skipped);
  if (skipped) std::cerr << "tavelo_resend: " << skipped << " unreadable line(s) skipped\n";

  int fd = -1;
  if (!dryRun && !entries.empty()) {
    fd = Connect(address, port);
    if (fd < 0) {
      std::cerr << "tavelo_resend: cannot reach " << address << ":" << port << "\n";
      return 1;
    }
  }
  size_t sent = 0;
  for (const TJournalEntry& e : entries) {
    std::cout << (dryRun ? "would send " : "sending ") << JournalTimeText(e.At) << " " << e.Word
              << ";" << e.Payload << "\n";
    if (dryRun) continue;
    for (std::string datagram : EnvelopeDatagrams(e.Word, e.Payload)) {
      if (sealing) {
        std::optional<std::string> sealed = sealing->Sealer->Seal(datagram, nowMs);
        if (!sealed) {
          std::cerr << "tavelo_resend: no site key valid today, nothing more sent\n";
          close(fd);
          return 1;
        }
        datagram = std::move(*sealed);
      }
      if (send(fd, datagram.data(), datagram.size(), 0) != static_cast<ssize_t>(datagram.size())) {
        const int error = errno;
        close(fd);
        if (error == ECONNREFUSED) {
          SayRefused(address, port, sent);
        } else {
          std::cerr << "tavelo_resend: send: " << std::strerror(error) << "\n";
          std::cout << sent << " report(s) handed to the network for " << address << ":" << port
                    << " before the failure\n";
        }
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(paceMs));
    }
    ++sent;
  }
  if (fd >= 0) {
    // UDP confirms nothing; a closed port is the one refusal the network reports.
    const int error = PendingError(fd, kRefusalWaitMs);
    const bool keyRefused = error == 0 && KeyRefusedBy(fd, kRefusalWaitMs);
    close(fd);
    if (error == ECONNREFUSED) {
      SayRefused(address, port, sent);
      return 1;
    }
    if (keyRefused) {
      std::cerr << "tavelo_resend: " << address << ":" << port << " refused the site key ("
                << (sealing ? "the key of " + keyFile + " is not the server's"
                            : "the server wants one: give --key-file")
                << "); nothing it refused was recorded\n";
      return 1;
    }
  }
  if (dryRun)
    std::cout << entries.size() << " report(s) selected\n";
  else
    std::cout << sent << " report(s) handed to the network for " << address << ":" << port
              << " (UDP: the back office does not confirm them; none was refused)\n";
  return 0;
}

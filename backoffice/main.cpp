// tavelo_backoffice: the articles, management and accounting servers of the station on three
// UDP ports, with their data in one SQLite file (or a PostgreSQL database shared by several
// back offices) seeded from the sample files on first start.
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "auth_gate.h"
#include "backup_command.h"
#include "bo_paths.h"
#include "generator.h"
#include "handlers.h"
#include "lclock_unit.h"
#include "lcommand_line_unit.h"
#include "listening.h"
#include "lread_unit.h"
#include "lsite_keygen.h"
#include "numbered.h"
#include "port_db_command.h"
#include "query_command.h"
#include "seed.h"
#include "server.h"
#include "store.h"

#ifndef TAVELO_VERSION
// Without a TAVELO_VERSION given at build time, --version prints "tavelo_backoffice unknown".
#define TAVELO_VERSION "unknown"
#endif

namespace {

// Self-pipe for the stop signals: the handler writes one byte to [1] and server.Run watches [0],
// so the stop is acted on in the server's wait, not inside the handler. It stays {-1, -1} until
// pipe2 succeeds.
int gStopPipe[2] = {-1, -1};
// Set by the SIGHUP handler and handed to server.WatchKeyFile. The handler touches only this
// sig_atomic_t flag, so its write is whole.
volatile sig_atomic_t gReloadKey = 0;

void OnStopSignal(int) {
  const char c = 1;
  // write may be called from a signal handler. The pipe is non-blocking, so with bytes already
  // waiting the write fails instead of blocking, and one waiting byte is enough to stop.
  [[maybe_unused]] const ssize_t n = write(gStopPipe[1], &c, 1);
}

void OnReloadSignal(int) {
  gReloadKey = 1;
}

void Usage(std::ostream& out) {
  out << "Usage: tavelo_backoffice [options]\n"
         "       tavelo_backoffice status|recall ...  (see below)\n"
         "Serves the articles, management (gestion) and accounting (compta) servers over UDP.\n"
         "  --bind ADDR              address to listen on (default 127.0.0.1)\n"
         "  --articles-port N        articles server port (default 41001, 0 = any free port)\n"
         "  --gestion-port N         management server port (default 41002, 0 = any)\n"
         "  --compta-port N          accounting server port (default 41003, 0 = any)\n"
         "  --data DIR               directory of the database file (default ./backoffice_data);\n"
         "                           created and seeded from the samples on first start\n"
         "  --database VALUE         PostgreSQL instead of the SQLite file of --data:\n"
         "                           postgresql://[user@]host[:port]/dbname[?sslmode=...],\n"
         "                           or a libpq string such as \"service=tavelo\" or\n"
         "                           \"host=/run/postgresql dbname=tavelo\"; no password here\n"
         "                           (~/.pgpass or PGPASSFILE). --data then holds only the\n"
         "                           listening state\n"
         "  --depot NAME             the depot written in every report (default: the host name;\n"
         "                           1 to 64 printable characters, no \";\")\n"
         "  --samples DIR            sample files for the first start (default "
      << BoDefaultSamplesDir()
      << ")\n"
         "  --generate-articles N    also store N generated articles (up to "
      << CONST_BO_GENERATOR_MAX_ARTICLES
      << ")\n"
         "  --pace-bytes N           reply bytes sent per pacing window (default 262144)\n"
         "  --pace-bytes-per-address N\n"
         "                           of which to one sender address (default 65536)\n"
         "  --pace-ms N              pacing window in milliseconds (default 4)\n"
         "  --allow NET[,NET...]     also answer senders of these networks, ADDRESS or\n"
         "                           ADDRESS/PREFIX, besides the default ones (127.0.0.0/8, ::1\n"
         "                           and the network of the --bind address); may be repeated\n"
         "  --allow-only NET[,NET...]\n"
         "                           answer only senders of these networks (no default ones;\n"
         "                           loopback too only when named); may be repeated\n"
         "  --key-file FILE          the site key: serve only datagrams sealed with it, seal\n"
         "                           every reply (see \"keygen\" below); read again on SIGHUP\n"
         "  --version                the version, then exit\n"
         "  --help                   this text\n"
         "Prints \"LISTENING articles=P gestion=P compta=P\" once bound, then one line per "
         "request.\nStops on SIGINT or SIGTERM, once the datagrams already received are "
         "recorded.\n";
  BoQueryUsage(out);
  BoBackupUsage(out);
  out << "       tavelo_backoffice keygen [--rotate --until AAAA-MM-JJ] [--group NAME] FILE\n"
         "                           writes a new site key to FILE (mode 0600, or 0640 with\n"
         "                           --group); see tavelo-keygen(1)\n";
  BoPortUsage(out);
}

// The machine's name, the default depot.
std::string HostName() {
  // Zeroed and given one byte less than its size, so the name ends in a NUL even when gethostname
  // truncates it. A failure yields an empty name.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// "12.3 s" of a duration in ms.
std::string Seconds(int64_t Ms) {
  char text[32];
  // Tenths of a second: 12345 ms gives "12.3 s".
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(Ms) / 1000.0);
  return text;
}

// Decimal digits (any number of them), from Min to Max.
bool ParseNumber(const std::string& Text, int64_t Min, int64_t Max, int64_t& Value) {
  uint64_t v = 0;
  // Max bounds the parse and Min is checked after it. So "0" for --pace-ms (Min 1) is a bad value,
  // as is any number over Max.
  if (!ParseDecimal(Text, Text.size(), static_cast<uint64_t>(Max), v) ||
      v < static_cast<uint64_t>(Min))
    return false;
  Value = static_cast<int64_t>(v);
  return true;
}

// Whether each server's port can be bound now (port 0 always can): a port taken is said before
// anything is created. False with Error naming the server and the port.
bool PortsFree(const TBoServerOptions& Options, std::string& Error) {
  // Each port other than 0 is tried by binding a throwaway socket and closing it at once. The
  // index i is also the TServer whose name goes into Error.
  for (size_t i = 0; i < Options.Ports.size(); ++i) {
    if (Options.Ports[i] == 0) continue;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(Options.Ports[i]);
    if (BoBindAddress(Options.BindAddress, port, res) != 0 || !res) {
      Error = "bad bind address " + Options.BindAddress;
      return false;
    }
    const int fd = socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && bind(fd, res->ai_addr, res->ai_addrlen) == 0;
    // errno is saved before close and freeaddrinfo can change it.
    const int err = errno;
    if (fd >= 0) close(fd);
    freeaddrinfo(res);
    if (!bound) {
      Error =
          std::string(ServerName(static_cast<TServer>(i))) + " server: cannot bind " +
          Options.BindAddress + ":" + port + ": " + std::strerror(err) +
          (err == EADDRINUSE ? " (another program, or a back office already running, has it)" : "");
      return false;
    }
  }
  return true;
}

int Run(int argc, char** argv) {
  // Sub-commands are recognised on the first argument only, before any option is read. Each gets
  // the remaining arguments (keygen without its own word), and its exit status becomes the
  // program's.
  if (argc > 1 && BoIsQueryCommand(argv[1]))
    return BoRunQueryCommand({argv + 1, argv + argc}, BoServiceDataDir(), std::cout, std::cerr);
  if (argc > 1 && BoIsPortCommand(argv[1]))
    return BoRunPortCommand({argv + 1, argv + argc}, std::cout, std::cerr);
  if (argc > 1 && BoIsBackupCommand(argv[1]))
    return BoRunBackupCommand({argv + 1, argv + argc}, BoServiceDataDir(), std::cout, std::cerr);
  if (argc > 1 && std::string_view(argv[1]) == "keygen")
    return SiteKeygenMain({argv + 2, argv + argc}, "tavelo_backoffice keygen", "", std::cout,
                          std::cerr);
  TBoServerOptions options;
  // --allow adds to the default networks, --allow-only replaces them.
  TBoAllowList allowMore, allowOnly;
  bool only = false;
  std::string dataDir = "./backoffice_data";
  std::string database;
  // The host name is the default depot; it is checked with the other values once the command line
  // is read.
  std::string depot = HostName();
  std::string samplesDir = BoDefaultSamplesDir();
  int64_t generate = 0;
  std::string keyFile;
  // Both --help and --version print, then return false. Run takes that as a Stopped reading and
  // ends with status 0.
  auto help = [] {
    Usage(std::cout);
    return false;
  };
  // A number from Min to Max, kept by Keep.
  auto number = [](int64_t Min, int64_t Max, std::function<void(int64_t)> Keep) {
    // The returned parser holds copies of Min, Max and Keep. A refused number makes it return
    // false, which ends the reading as a bad value.
    return [=](const std::string& V) {
      int64_t n = 0;
      if (!ParseNumber(V, Min, Max, n)) return false;
      Keep(n);
      return true;
    };
  };
  auto port = [&](size_t Server) {
    // Server is copied into the keeper and options is taken by reference: port(1) writes Ports[1],
    // the gestion port. A value of 0 leaves the choice to the system at bind.
    return number(0, 65535, [&options, Server](int64_t N) { options.Ports[Server] = N; });
  };
  // 2^30 = 1073741824 bytes, the largest pacing budget accepted.
  constexpr int64_t kMaxPace = int64_t{1} << 30;
  std::string allowError;  // why --allow or --allow-only refused its value
  bool allowRefused = false;
  auto allow = [&](TBoAllowList& List, bool Only) {
    return [&, Only](const std::string& V) {
      // A refused network sets allowRefused, so the bad-value report shows allowError (the reason)
      // instead of the raw value. !(true) is the false that ends the reading.
      if (!List.Add(V, allowError)) return !(allowRefused = true);
      only = only || Only;
      return true;
    };
  };
  const std::vector<TCommandOption> table = {
      CommandSwitch("--help", help),
      CommandSwitch("-h", help),
      CommandSwitch("--version",
                    [] {
                      std::cout << "tavelo_backoffice " << TAVELO_VERSION << "\n";
                      return false;
                    }),
      CommandText("--bind", options.BindAddress),
      CommandText("--data", dataDir),
      CommandText("--samples", samplesDir),
      CommandText("--key-file", keyFile),
      CommandText("--database", database),
      CommandText("--depot", depot),
      CommandOption("--articles-port", port(0)),
      CommandOption("--gestion-port", port(1)),
      CommandOption("--compta-port", port(2)),
      CommandOption("--generate-articles",
                    number(0, CONST_BO_GENERATOR_MAX_ARTICLES, [&](int64_t N) { generate = N; })),
      CommandOption(
          "--pace-bytes",
          number(1, kMaxPace, [&](int64_t N) { options.PaceBytes = static_cast<size_t>(N); })),
      CommandOption(
          "--pace-bytes-per-address",
          number(1, kMaxPace,
                 [&](int64_t N) { options.PaceBytesPerAddress = static_cast<size_t>(N); })),
      CommandOption("--pace-ms",
                    number(1, 10000, [&](int64_t N) { options.PaceMs = static_cast<int32_t>(N); })),
      CommandOption("--allow", allow(allowMore, false)),
      CommandOption("--allow-only", allow(allowOnly, true)),
  };
  const TCommandLineOutcome read =
      ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc), 0, table);
  if (read.Kind == TCommandLineOutcome::Stopped) return 0;
  // A missing value and an unknown name with no value get the same message, since either may be a
  // mistyped option. Every refusal of the command line exits with 2.
  if (read.Kind == TCommandLineOutcome::MissingValue ||
      (read.Kind == TCommandLineOutcome::Unknown && !read.HasValue)) {
    std::cerr << "tavelo_backoffice: unknown option or missing value: " << read.Name << "\n";
    Usage(std::cerr);
    return 2;
  }
  if (read.Kind == TCommandLineOutcome::Unknown) {
    std::cerr << "tavelo_backoffice: unknown option: " << read.Name << "\n";
    Usage(std::cerr);
    return 2;
  }
  if (read.Kind == TCommandLineOutcome::BadValue) {
    if (allowRefused)
      std::cerr << "tavelo_backoffice: " << read.Name << ": " << allowError << "\n";
    else
      std::cerr << "tavelo_backoffice: bad value for " << read.Name << ": " << read.Value << "\n";
    return 2;
  }

  // --allow-only together with --allow is refused rather than merged. only is set by any
  // --allow-only, and allowMore holds the --allow networks.
  if (only && !allowMore.Empty()) {
    std::cerr << "tavelo_backoffice: --allow and --allow-only together: give the whole list "
                 "with --allow-only, or add to the default one with --allow\n";
    return 2;
  }
  // With --allow-only the list is exactly its networks, loopback included only when named.
  // Otherwise it is the defaults from the bind address and the interfaces, with each --allow
  // network added after them.
  if (only) {
    options.Allow = allowOnly;
  } else {
    options.Allow = BoDefaultAllowList(options.BindAddress, BoInterfaceNetworks());
    for (const TBoNetwork& n : allowMore.Networks()) options.Allow.Add(n);
  }

  TBoDatabaseChoice choice;
  std::string error;
  // A key file asked for and unusable stops the start: never serve without the key asked.
  TSiteKeys keys;
  // The key checks come before the database and depot checks and before anything is created. A bad
  // key file therefore never leaves a started server or a new data directory.
  if (!keyFile.empty() && !keys.Load(keyFile, error)) {
    std::cerr << "tavelo_backoffice: --key-file " << error << "\n";
    return 1;
  }
  // SendKey at the current wall time gives null when no key of the file is still within its days.
  // Starting then would leave no key to seal replies with.
  if (!keyFile.empty() && keys.SendKey(WallTimeMs()) == nullptr) {
    std::cerr << "tavelo_backoffice: --key-file " << keyFile
              << ": every key in it is past its day (tavelo_backoffice keygen --rotate)\n";
    return 1;
  }
  if (!BoParseDatabase(database, choice, error)) {
    std::cerr << "tavelo_backoffice: " << error << "\n";
    return 2;
  }
  if (!BoValidDepot(depot)) {
    std::cerr << "tavelo_backoffice: bad depot name \"" << depot
              << "\": 1 to 64 printable characters without \";\" (give one with --depot)\n";
    return 2;
  }
  const bool sqlite = choice.Engine == TBoEngine::Sqlite;
  // Nothing is created before the ports are known to be free and the data directory readable.
  if (!PortsFree(options, error)) {
    std::cerr << "tavelo_backoffice: " << error << "\n";
    return 1;
  }
  std::error_code ec;
  const std::filesystem::path dbFile = std::filesystem::path(dataDir) / CONST_BO_DATABASE_FILENAME;
  // exists with an error_code reports an unreadable directory here instead of throwing.
  // haveDatabase false means a first start of the SQLite file.
  const bool haveDatabase = std::filesystem::exists(dbFile, ec);
  if (ec) {
    std::cerr << "tavelo_backoffice: cannot read the data directory " << dataDir << ": "
              << ec.message() << "\n";
    return 1;
  }
  // A first start that cannot seed leaves nothing behind.
  if (sqlite && !haveDatabase && !BoSamplesReadable(samplesDir, error)) {
    std::cerr << "tavelo_backoffice: seeding failed: " << error << "\n";
    return 1;
  }
  // Made for PostgreSQL too, because the listening state always lives in the data directory.
  std::filesystem::create_directories(dataDir, ec);
  if (ec) {
    std::cerr << "tavelo_backoffice: cannot create " << dataDir << ": " << ec.message() << "\n";
    return 1;
  }
  // target is the file path for SQLite and the connection text otherwise; shown is the same value
  // as written in log lines.
  const std::string target = sqlite ? dbFile.string() : choice.Target;
  const std::string shown = sqlite ? target : "PostgreSQL (" + target + ")";
  std::unique_ptr<TBoStore> store = BoNewStore(choice.Engine);
  store->SetDepot(depot);

  // The store's state in the log and in the listening state (once the servers are bound).
  TBoListening listening;
  listening.Depot = depot;
  listening.Store = std::string(store->Engine()) + " up";
  // False until the first listening write after Bind. A state change before then only updates
  // listening and the log, so the file never holds ports that are not yet bound.
  bool bound = false;
  // Called on each change of the engine's state. It updates the shared listening object, whose
  // ports are filled once bound, and rewrites the whole listening file from it.
  store->SetStateListener([&](const TBoEngineState& s) {
    const std::string since = BoUtcText(s.SinceMs);
    if (s.Up) {
      std::cerr << "tavelo_backoffice: " << store->Engine() << " reachable again after "
                << Seconds(s.DownForMs) << " (unreachable since " << since << " UTC)" << std::endl;
      listening.Store = std::string(store->Engine()) + " up";
      listening.StoreError.clear();
    } else {
      std::cerr << "tavelo_backoffice: " << store->Engine() << " unreachable since " << since
                << " UTC: " << s.Reason
                << "; reports wait unconfirmed and reads get no reply until it is back (tried "
                   "again after 0.5 s, then doubling up to 30 s)"
                << std::endl;
      listening.Store = std::string(store->Engine()) + " unreachable since " + since;
      // An empty reason is still written, as "unknown", because the file keeps store_error only
      // while the engine is unreachable.
      listening.StoreError = s.Reason.empty() ? "unknown" : s.Reason;
    }
    std::string why;
    if (bound && !BoWriteListening(dataDir, listening, why))
      std::cerr << "tavelo_backoffice: warning: " << why << "\n";
  });
  // Open may succeed while the engine is not yet reachable; Reachable below tells the two cases
  // apart.
  if (!store->Open(target)) {
    std::cerr << "tavelo_backoffice: " << store->Error() << "\n";
    return 1;
  }
  // Seeding (when no back office of this database did it yet) and the generated articles: now,
  // or once the engine is reached when it was not at start.
  bool prepared = false;
  // Seeds when the store is not seeded yet, stores the generated articles, builds the article list
  // once, then sets prepared. Why carries the first failure.
  auto prepare = [&](std::string& Why) {
    if (!store->Seeded()) {
      std::vector<std::string> warnings;
      bool seeded = false;
      if (!BoSeedFromSamples(*store, samplesDir, warnings, Why, &seeded)) return false;
      for (const std::string& w : warnings)
        std::cerr << "tavelo_backoffice: warning: " << w << "\n";
      // Another back office of the database may have seeded it meanwhile.
      if (seeded)
        std::cerr << "tavelo_backoffice: seeded " << shown << " from " << samplesDir << "\n";
    }
    if (generate > 0 && !BoSeedGenerated(*store, static_cast<int32_t>(generate), Why)) {
      Why = "generating articles failed: " + Why;
      return false;
    }
    // Built once now so that the first full list request is answered at once.
    const std::shared_ptr<const std::string> list = store->ArticleListText();
    std::cerr << "tavelo_backoffice: " << store->ArticleCount() << " articles ("
              << (list ? list->size() : 0) << " bytes of list) in " << shown << ", depot " << depot
              << "\n";
    prepared = true;
    return true;
  };
  // If the engine is reached at start, a failed preparation ends the start with 1. Otherwise
  // preparation runs from the connected hook, where a failure is only logged because the servers
  // are already answering.
  if (store->Reachable()) {
    if (!prepare(error)) {
      std::cerr << "tavelo_backoffice: seeding failed: " << error << "\n";
      return 1;
    }
  } else {
    store->SetConnectedHook([&] {
      std::string why;
      // prepared keeps a later reconnection from seeding or generating again. A failed attempt is
      // tried again at the next connection.
      if (!prepared && !prepare(why))
        std::cerr << "tavelo_backoffice: seeding failed: " << why << "\n";
    });
  }

  // Made before the handlers are installed, so a stop signal always finds the write end open.
  if (pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "tavelo_backoffice: pipe: " << std::strerror(errno) << "\n";
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Ignored so that writing to a closed pipe or socket returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // handlers refers to the store, and server refers to handlers. Both live on Run's stack until
  // server.Run returns.
  TBoHandlers handlers(*store);
  TBoServer server(handlers, options, std::cout);
  if (!keyFile.empty()) {
    std::string sender;
    // The sender id and the run's epoch, both kept in the data directory, go to the gate together
    // with the keys.
    if (!BoLoadSenderId(dataDir, sender, error)) {
      std::cerr << "tavelo_backoffice: " << error << "\n";
      return 1;
    }
    const std::string epochPath =
        (std::filesystem::path(dataDir) / CONST_BO_AUTH_EPOCH_FILENAME).string();
    error.clear();
    // Failing to reserve the epoch is only a warning. The returned epoch still numbers the run,
    // from the time alone as the message says.
    const int64_t epoch = ReserveAuthEpoch(epochPath, WallTimeMs(), error);
    if (!error.empty())
      std::cerr << "tavelo_backoffice: warning: " << error
                << " (the time alone numbers this run)\n";
    std::string ids;
    // Key ids are joined as "A, B until DAY"; a key with an end day names it.
    for (const TSiteKey& k : keys.Keys())
      ids +=
          (ids.empty() ? "" : ", ") + k.Id + (k.UntilText.empty() ? "" : " until " + k.UntilText);
    std::cerr << "tavelo_backoffice: site key " << keyFile << " (" << ids
              << "): only sealed datagrams are served\n";
    // keys is moved into the gate and not used after this.
    server.UseSiteKey(std::make_unique<TBoAuthGate>(std::move(keys), sender, epoch));
    // SIGHUP's handler is installed only with a key file. Without one, SIGHUP keeps its default
    // action and ends the process.
    server.WatchKeyFile(keyFile, &gReloadKey);
    struct sigaction hup {};
    hup.sa_handler = OnReloadSignal;
    sigemptyset(&hup.sa_mask);
    sigaction(SIGHUP, &hup, nullptr);
  }
  // The ports are bound here for good. The earlier probe did not hold them, so a port taken in the
  // meantime is reported here.
  if (!server.Bind(error)) {
    std::cerr << "tavelo_backoffice: " << error << "\n";
    return 1;
  }
  // The whole list, so that an administrator sees who is answered and who is not.
  std::cerr << "tavelo_backoffice: answering senders of " << server.Allow().Text()
            << (only ? " (--allow-only)" : " (loopback, the --bind address's network, --allow)")
            << "\n";
  // Ports are shown as bound, so a port given as 0 shows the one the system chose. endl flushes
  // the line so a parent reading stdout sees it at once.
  std::cout << "LISTENING articles=" << server.Port(TBoRole::Articles)
            << " gestion=" << server.Port(TBoRole::Gestion)
            << " compta=" << server.Port(TBoRole::Compta) << std::endl;
  listening.Bind = options.BindAddress;
  listening.Ports = {server.Port(TBoRole::Articles), server.Port(TBoRole::Gestion),
                     server.Port(TBoRole::Compta)};
  // A failed write only warns; serving goes on without it.
  if (!BoWriteListening(dataDir, listening, error))
    std::cerr << "tavelo_backoffice: warning: " << error << "\n";
  // Set after the first write so that later engine changes rewrite the file with the bound ports.
  bound = true;
  // Blocks until a byte arrives on the stop pipe; its status becomes the program's.
  const int rc = server.Run(gStopPipe[0]);
  std::cout << "STOPPED" << std::endl;
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // A failure nobody foresaw still ends with one line and the status of a failed start.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "tavelo_backoffice: " << e.what() << "\n";
    return 1;
  }
}

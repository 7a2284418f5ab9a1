#include "pg_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tavelo::testpg {
namespace {

constexpr const char* kPostgresRoot = "/usr/lib/postgresql";
constexpr const char* kUnprivilegedUser = "nobody";
// sockaddr_un's sun_path holds 108 bytes; the socket is <dir>/sock/.s.PGSQL.<port>.
constexpr std::size_t kMaxSocketDirLength = 80;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The last `lines` lines of a text.
std::string Tail(const std::string& text, int lines) {
  std::size_t pos = text.size();
  while (lines-- > 0 && pos > 0) {
    const std::size_t nl = text.rfind('\n', pos - 1);
    if (nl == std::string::npos) return text;
    pos = nl;
  }
  return text.substr(pos);
}

std::string MakeTempRoot() {
  std::string base = fs::temp_directory_path().string();
  if (base.size() + 24 > kMaxSocketDirLength) base = "/tmp";
  std::string templ = base + "/tavelo-pg-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("PostgreSQL test cluster: cannot create a directory under " + base +
                             ": " + std::strerror(errno));
  }
  return buf.data();
}

void ChownTo(const std::string& path, long uid, long gid) {
  if (uid < 0) return;
  if (chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    throw std::runtime_error("PostgreSQL test cluster: cannot hand " + path + " to " +
                             kUnprivilegedUser + ": " + std::strerror(errno));
  }
}

// A libpq connection closed on scope exit.
struct TConn {
  PGconn* conn = nullptr;
  explicit TConn(const std::string& conninfo) : conn(PQconnectdb(conninfo.c_str())) {
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
      const std::string why = conn ? PQerrorMessage(conn) : "out of memory";
      if (conn) PQfinish(conn);
      throw std::runtime_error("PostgreSQL connection failed (" + conninfo + "): " + why);
    }
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
  }
  ~TConn() { PQfinish(conn); }
  TConn(const TConn&) = delete;
  TConn& operator=(const TConn&) = delete;
};

std::string PercentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string TPgCluster::FindBinDir() {
  std::error_code ec;
  int best_version = -1;
  std::string best;
  for (const auto& entry : fs::directory_iterator(kPostgresRoot, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const fs::path bin = entry.path() / "bin";
    if (!fs::exists(bin / "initdb", ec) || !fs::exists(bin / "pg_ctl", ec)) continue;
    const int version = std::atoi(name.c_str());
    if (version > best_version) {
      best_version = version;
      best = bin.string();
    }
  }
  return best;
}

TPgCluster::TPgCluster(TPgClusterOptions options) : options_(std::move(options)) {
  bin_dir_ = FindBinDir();
  if (bin_dir_.empty()) {
    throw std::runtime_error(
        "PostgreSQL server binaries not found in /usr/lib/postgresql/<version>/bin (initdb, "
        "pg_ctl): install the Debian package postgresql (scripts/install-deps.sh does)");
  }
  if (geteuid() == 0) {
    const passwd* pw = getpwnam(kUnprivilegedUser);
    if (pw == nullptr) {
      throw std::runtime_error(
          std::string("PostgreSQL test cluster: running as root and no user ") + kUnprivilegedUser +
          " to run the server as");
    }
    run_uid_ = pw->pw_uid;
    run_gid_ = pw->pw_gid;
  }
  dir_ = MakeTempRoot();
  try {
    data_dir_ = dir_ + "/data";
    socket_dir_ = dir_ + "/sock";
    log_file_ = dir_ + "/server.log";
    fs::create_directory(socket_dir_);
    fs::permissions(socket_dir_, fs::perms::owner_all, fs::perm_options::replace);
    ChownTo(dir_, run_uid_, run_gid_);
    ChownTo(socket_dir_, run_uid_, run_gid_);

    std::string output;
    const int rc = RunTool(
        "initdb",
        {"-D", data_dir_, "-U", user_, "-A", "trust", "-E", "UTF8", "--no-locale", "--no-sync"},
        &output);
    if (rc != 0) {
      throw std::runtime_error("PostgreSQL test cluster: initdb failed (status " +
                               std::to_string(rc) + "):\n" + Tail(output, 15));
    }
    // Unix socket only, in our own directory: nothing on the network, no clash with another
    // cluster on the machine (the port only names the socket file).
    std::ofstream conf(data_dir_ + "/postgresql.conf", std::ios::app);
    conf << "\n# private test cluster\n"
         << "listen_addresses = ''\n"
         << "unix_socket_directories = '" << socket_dir_ << "'\n"
         << "port = " << port_ << "\n"
         << "max_connections = 200\n"
         << "logging_collector = off\n";
    if (!options_.durable) {
      conf << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
    }
    for (const std::string& setting : options_.settings) conf << setting << "\n";
    conf.close();
    if (!conf) throw std::runtime_error("PostgreSQL test cluster: cannot write postgresql.conf");

    Start();
    ExecSql(ConnInfo("postgres"), "CREATE DATABASE tavelo");
  } catch (...) {
    Remove();
    throw;
  }
}

TPgCluster::~TPgCluster() {
  Remove();
}

void TPgCluster::Remove() noexcept {
  try {
    Stop();
  } catch (...) {
    // Stop() already fell back to killing the postmaster; the directory goes regardless.
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  dir_.clear();
}

std::string TPgCluster::ConnInfo(const std::string& dbname) const {
  return "host=" + socket_dir_ + " port=" + std::to_string(port_) + " dbname=" + dbname +
         " user=" + user_;
}

std::string TPgCluster::ConnUri(const std::string& dbname) const {
  return "postgresql://" + user_ + "@" + PercentEncode(socket_dir_) + ":" + std::to_string(port_) +
         "/" + dbname;
}

std::string TPgCluster::CreateDatabase(const std::string& prefix) {
  for (char c : prefix) {
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == '_')) {
      throw std::invalid_argument("database prefix: lower-case letters, digits and '_' only");
    }
  }
  const std::string name = prefix + "_" + std::to_string(++next_database_);
  ExecSql(ConnInfo("postgres"), "CREATE DATABASE " + name);
  return name;
}

void TPgCluster::Start() {
  if (running_) return;
  std::string output;
  const int rc =
      RunTool("pg_ctl", {"-D", data_dir_, "-l", log_file_, "-w", "-t", "60", "start"}, &output);
  if (rc != 0) {
    throw std::runtime_error("PostgreSQL test cluster: pg_ctl start failed (status " +
                             std::to_string(rc) + "):\n" + Tail(output, 10) + "\nserver log:\n" +
                             ServerLogTail());
  }
  running_ = true;
}

void TPgCluster::Stop() {
  if (!running_) return;
  running_ = false;
  // The postmaster's pid is the first line of postmaster.pid.
  long pid = 0;
  {
    std::ifstream pid_file(data_dir_ + "/postmaster.pid");
    if (!(pid_file >> pid) || pid <= 1) pid = 0;
  }
  const auto wait_gone = [pid] {
    for (int i = 0; pid > 0 && i < 1000 && kill(static_cast<pid_t>(pid), 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  std::string output;
  const int rc =
      RunTool("pg_ctl", {"-D", data_dir_, "-m", "fast", "-w", "-t", "60", "stop"}, &output);
  if (rc == 0) {
    // pg_ctl returns once the pid file is gone, which the postmaster removes a moment before
    // it exits: stopped means the process is gone too.
    wait_gone();
    return;
  }
  // Not stopped in time.
  if (pid > 0) {
    kill(static_cast<pid_t>(pid), SIGKILL);
    wait_gone();
  }
  throw std::runtime_error("PostgreSQL test cluster: pg_ctl stop failed (status " +
                           std::to_string(rc) + "):\n" + Tail(output, 10));
}

std::string TPgCluster::ServerLogTail() const {
  return Tail(ReadWhole(log_file_), 20);
}

int TPgCluster::RunTool(const std::string& tool, const std::vector<std::string>& args,
                        std::string* output) {
  // Everything the child needs is prepared before fork: the child only calls
  // async-signal-safe functions.
  const std::string exe = bin_dir_ + "/" + tool;
  std::vector<std::string> argv_text;
  argv_text.push_back(exe);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_path = dir_ + "/" + tool + ".out";
  // The output goes to a file rather than a pipe: the server started by pg_ctl never holds
  // our end open.
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0) {
    throw std::runtime_error("PostgreSQL test cluster: cannot write " + out_path);
  }
  if (run_uid_ >= 0 &&
      fchown(out_fd, static_cast<uid_t>(run_uid_), static_cast<gid_t>(run_gid_)) != 0) {
    close(out_fd);
    throw std::runtime_error("PostgreSQL test cluster: cannot hand " + out_path + " over");
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(out_fd);
    throw std::runtime_error("PostgreSQL test cluster: fork failed");
  }
  if (pid == 0) {
    if (run_uid_ >= 0) {
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(run_gid_)) != 0 ||
          setuid(static_cast<uid_t>(run_uid_)) != 0) {
        _exit(126);
      }
    }
    // The programs refuse a current directory they cannot read (root's, for nobody).
    if (chdir(dir_.c_str()) != 0) _exit(126);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) *output = ReadWhole(out_path);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TPgCluster& TPgCluster::Shared() {
  // Destroyed at exit like any static: the server is stopped and its directory removed.
  static std::unique_ptr<TPgCluster> shared;
  if (!shared) shared = std::make_unique<TPgCluster>();
  return *shared;
}

void ExecSql(const std::string& conninfo, const std::string& sql) {
  TConn c(conninfo);
  PGresult* res = PQexec(c.conn, sql.c_str());
  const ExecStatusType st = PQresultStatus(res);
  const std::string why = PQresultErrorMessage(res);
  PQclear(res);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    throw std::runtime_error("PostgreSQL: " + sql.substr(0, 200) + ": " + why);
  }
}

std::vector<std::vector<std::string>> QueryRows(const std::string& conninfo,
                                                const std::string& sql) {
  TConn c(conninfo);
  PGresult* res = PQexec(c.conn, sql.c_str());
  if (PQresultStatus(res) != PGRES_TUPLES_OK) {
    const std::string why = PQresultErrorMessage(res);
    PQclear(res);
    throw std::runtime_error("PostgreSQL: " + sql.substr(0, 200) + ": " + why);
  }
  std::vector<std::vector<std::string>> rows(static_cast<size_t>(PQntuples(res)));
  for (int r = 0; r < PQntuples(res); ++r)
    for (int f = 0; f < PQnfields(res); ++f)
      rows[static_cast<size_t>(r)].push_back(PQgetvalue(res, r, f));
  PQclear(res);
  return rows;
}

std::string QueryValue(const std::string& conninfo, const std::string& sql) {
  const std::vector<std::vector<std::string>> rows = QueryRows(conninfo, sql);
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

}  // namespace tavelo::testpg

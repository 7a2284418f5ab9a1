// A private PostgreSQL cluster for tests and benchmarks: a temporary directory, initdb and
// pg_ctl from Debian's /usr/lib/postgresql/<highest>/bin, a Unix socket in that directory and
// no TCP listener. When the process is root (CI), the cluster runs as the unprivileged user
// `nobody` (initdb refuses root) and the directory is handed to it.
//
// Everything is torn down by the destructor: the server is stopped (fast) and the directory
// removed. Errors (no PostgreSQL installed, initdb failing) throw std::runtime_error with the
// server's own log lines, so that a test fails with the reason rather than skipping.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tavelo::testpg {

struct TPgClusterOptions {
  // fsync, full-page writes and synchronous commit off: fast, fine for throw-away data. A
  // benchmark that reports durable figures sets this to true.
  bool durable = false;
  // Extra `-c name=value` settings passed to the server.
  std::vector<std::string> settings;
};

class TPgCluster {
 public:
  // Creates the cluster, starts it and creates the database `tavelo`. Throws on failure.
  explicit TPgCluster(TPgClusterOptions options = {});
  ~TPgCluster();
  TPgCluster(const TPgCluster&) = delete;
  TPgCluster& operator=(const TPgCluster&) = delete;

  // "host=<socket dir> port=<port> dbname=<db> user=<user>", a libpq keyword string.
  std::string ConnInfo(const std::string& dbname = "tavelo") const;
  // The same as a postgresql:// URI (the socket directory percent-encoded as the host).
  std::string ConnUri(const std::string& dbname = "tavelo") const;

  // Creates a new empty database with a name unique in this cluster and returns its name.
  std::string CreateDatabase(const std::string& prefix = "case");

  // Stops the server (fast: sessions are cut, as an administrator's restart does) / starts it
  // again on the same directory and socket. Both wait until done. Start() is a no-op when
  // running, Stop() when stopped.
  void Stop();
  void Start();
  bool Running() const { return running_; }

  const std::string& Directory() const { return dir_; }
  const std::string& SocketDir() const { return socket_dir_; }
  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& BinDir() const { return bin_dir_; }

  // One cluster for a whole test or benchmark binary, started on first use and torn down at
  // exit. Cases take a fresh database each (CreateDatabase) instead of a fresh cluster.
  static TPgCluster& Shared();

  // The highest /usr/lib/postgresql/<version>/bin holding initdb and pg_ctl, or "" if none.
  static std::string FindBinDir();

 private:
  // Runs a PostgreSQL program (as the cluster's OS user when root); returns its exit status
  // and fills `output` with what it printed.
  int RunTool(const std::string& tool, const std::vector<std::string>& args, std::string* output);
  std::string ServerLogTail() const;
  void Remove() noexcept;

  TPgClusterOptions options_;
  std::string bin_dir_;
  std::string dir_;         // the temporary root
  std::string data_dir_;    // dir_/data
  std::string socket_dir_;  // dir_/sock
  std::string log_file_;    // dir_/server.log
  std::string user_ = "tavelo";
  int port_ = 5432;
  bool running_ = false;
  int next_database_ = 0;
  // The OS identity the server runs under (root only): uid/gid of `nobody`; -1 = ourselves.
  long run_uid_ = -1;
  long run_gid_ = -1;
};

// Runs one SQL command (no result wanted) on the given libpq connection string. Throws with the
// server's message on failure. For test set-up, not for the code under test.
void ExecSql(const std::string& conninfo, const std::string& sql);
// Runs one query and returns the first column of the first row ("" when no row).
std::string QueryValue(const std::string& conninfo, const std::string& sql);
// Runs one query and returns every row, every column as text (NULL as "").
std::vector<std::vector<std::string>> QueryRows(const std::string& conninfo,
                                                const std::string& sql);

}  // namespace tavelo::testpg

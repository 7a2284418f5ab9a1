// tavelo_backoffice as a child process for the benchmarks that measure it over loopback: in a
// temporary directory (removed at the end), on ephemeral ports, seeded from the repository's
// samples, its log (standard output) in a file there. Needs TAVELO_BACKOFFICE_EXE and
// TAVELO_SOURCE_DIR (tavelo_bench_with_backoffice).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "lclock_unit.h"

extern char** environ;

class TBackOfficeProcess {
 public:
  // Starts it with Extra arguments after its ports, data directory and samples, and waits up
  // to two minutes for its "LISTENING" line. False with Error set.
  bool Start(const std::vector<std::string>& Extra, std::string& Error) {
    char dirTemplate[] = "/tmp/tavelo_bench_bo_XXXXXX";
    if (!mkdtemp(dirTemplate)) return Fail(Error, "no temporary directory");
    fDir = dirTemplate;
    fLog = fDir + "/backoffice.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, fLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (fDir + "/backoffice.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args{TAVELO_BACKOFFICE_EXE,
                                  "--articles-port",
                                  "0",
                                  "--gestion-port",
                                  "0",
                                  "--compta-port",
                                  "0",
                                  "--data",
                                  fDir + "/data",
                                  "--samples",
                                  std::string(TAVELO_SOURCE_DIR) + "/backoffice/samples"};
    args.insert(args.end(), Extra.begin(), Extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&fPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      fPid = -1;
      return Fail(Error, "tavelo_backoffice did not start");
    }
    const int64_t until = MonotonicMs() + 120000;
    while (MonotonicMs() < until) {
      std::ifstream f(fLog);
      std::string line;
      if (std::getline(f, line) && f.good()) {
        unsigned a = 0, g = 0, c = 0;
        if (std::sscanf(line.c_str(), "LISTENING articles=%u gestion=%u compta=%u", &a, &g, &c) !=
            3)
          return Fail(Error, "unexpected first line of tavelo_backoffice: " + line);
        Ports[0] = static_cast<uint16_t>(a);
        Ports[1] = static_cast<uint16_t>(g);
        Ports[2] = static_cast<uint16_t>(c);
        return true;
      }
      if (waitpid(fPid, nullptr, WNOHANG) == fPid) {
        fPid = -1;
        return Fail(Error, "tavelo_backoffice stopped: see " + fDir + "/backoffice.err");
      }
      usleep(20000);
    }
    return Fail(Error, "tavelo_backoffice did not listen in time");
  }

  ~TBackOfficeProcess() {
    if (fPid > 0) {
      kill(fPid, SIGTERM);
      waitpid(fPid, nullptr, 0);
    }
    if (!fDir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(fDir, ec);
    }
  }

  // Its temporary directory (for files it is given), its pid, the bytes of its log so far.
  const std::string& Dir() const { return fDir; }
  pid_t Pid() const { return fPid; }
  int64_t LogBytes() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(fLog, ec);
    return ec ? 0 : static_cast<int64_t>(n);
  }

  uint16_t Ports[3] = {0, 0, 0};

 private:
  bool Fail(std::string& Error, const std::string& Why) {
    Error = Why;
    return false;
  }
  std::string fDir, fLog;
  pid_t fPid = -1;
};

// Writing and reading of the listening state file.
#include "listening.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "lclock_unit.h"
#include "numbered.h"

namespace {

bool ToInt64(const std::string& Text, int64_t& Value) {
  const char* end = Text.data() + Text.size();
  auto [p, ec] = std::from_chars(Text.data(), end, Value);
  return !Text.empty() && ec == std::errc() && p == end;
}

}  // namespace

bool BoWriteListening(const std::string& DataDir, TBoListening State, std::string& Error) {
  State.Pid = getpid();
  if (State.Since.empty()) State.Since = BoUtcText(WallTimeMs());
  // One line each, whatever an engine's message holds.
  for (std::string* v : {&State.Depot, &State.Store, &State.StoreError})
    for (char& c : *v)
      if (c == '\n' || c == '\r') c = ' ';
  const std::filesystem::path path = std::filesystem::path(DataDir) / CONST_BO_LISTENING_FILENAME;
  std::filesystem::path aside = path;
  aside += ".new";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << "pid=" << State.Pid << "\nbind=" << State.Bind << "\narticles=" << State.Ports[0]
        << "\ngestion=" << State.Ports[1] << "\ncompta=" << State.Ports[2]
        << "\nsince=" << State.Since << "\n";
    if (!State.Depot.empty()) out << "depot=" << State.Depot << "\n";
    if (!State.Store.empty()) out << "store=" << State.Store << "\n";
    if (!State.StoreError.empty()) out << "store_error=" << State.StoreError << "\n";
    out.close();
    if (!out) {
      Error = "cannot write " + aside.string();
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(aside, path, ec);
  if (ec) {
    Error = "cannot write " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool BoReadListening(const std::string& DataDir, TBoListening& State) {
  std::ifstream in(std::filesystem::path(DataDir) / CONST_BO_LISTENING_FILENAME, std::ios::binary);
  if (!in) return false;
  TBoListening read;
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    int64_t n = 0;
    const bool number = ToInt64(value, n) && n >= 0 && n <= 0x7fffffff;
    if (key == "pid" && number)
      read.Pid = n;
    else if (key == "bind")
      read.Bind = value;
    else if (key == "since")
      read.Since = value;
    else if (key == "depot")
      read.Depot = value;
    else if (key == "store")
      read.Store = value;
    else if (key == "store_error")
      read.StoreError = value;
    else if (key == "articles" && number)
      read.Ports[0] = static_cast<int32_t>(n);
    else if (key == "gestion" && number)
      read.Ports[1] = static_cast<int32_t>(n);
    else if (key == "compta" && number)
      read.Ports[2] = static_cast<int32_t>(n);
    else
      continue;
    any = true;
  }
  if (!any) return false;
  State = read;
  return true;
}

bool BoListeningAlive(const TBoListening& State) {
  if (State.Pid <= 0) return false;
  const pid_t pid = static_cast<pid_t>(State.Pid);
  // EPERM: the process exists under another user (the service's dynamic user).
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  const std::string proc = "/proc/" + std::to_string(State.Pid);
  // A process that has exited but is not yet reaped is no server.
  std::ifstream stat(proc + "/stat");
  std::string line;
  if (stat && std::getline(stat, line)) {
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() &&
        (line[close + 2] == 'Z' || line[close + 2] == 'X'))
      return false;
  }
  // A pid taken again by another program after a stop is not the back office.
  std::ifstream comm(proc + "/comm");
  std::string name;
  if (comm && std::getline(comm, name)) return name.rfind("tavelo_backoff", 0) == 0;
  return true;
}

// The servers' listening state, kept in a small file of the data directory so that a status
// asked from another process (tavelo_backoffice status) can name the ports in use:
//   pid=N  bind=ADDRESS  articles=P  gestion=P  compta=P  since=aaaa-mm-jj hh:mm:ss (UTC)
//   depot=NAME
//   store=ENGINE STATE      ENGINE "sqlite" or "postgresql"; STATE "up", or
//                           "unreachable since aaaa-mm-jj hh:mm:ss" (UTC)
//   store_error=TEXT        only while unreachable: the engine's last words, one line
// one "key=value" per line; a reader ignores keys it does not know. Written once the sockets
// are bound and again at each change of the store's state, replaced as a whole (written aside,
// then renamed), never removed: a reader tells a stopped back office by its pid.
#pragma once
#include <array>
#include <cstdint>
#include <string>

// File name of the state inside the data directory.
inline constexpr const char* CONST_BO_LISTENING_FILENAME = "listening";

struct TBoListening {
  int64_t Pid = 0;
  std::string Bind;
  std::array<int32_t, 3> Ports{0, 0, 0};  // articles, gestion, compta
  std::string Since;                      // UTC "aaaa-mm-jj hh:mm:ss"
  std::string Depot;
  std::string Store;       // "ENGINE STATE" as above; "" when not written (older programs)
  std::string StoreError;  // "" when up
};

// Writes State (Pid filled in here, Since too when empty) into DataDir. False with Error set.
bool BoWriteListening(const std::string& DataDir, TBoListening State, std::string& Error);
// Reads the state of DataDir; false when there is none or it cannot be read.
bool BoReadListening(const std::string& DataDir, TBoListening& State);
// Whether process Pid is alive and is a back office (when its name can be read).
bool BoListeningAlive(const TBoListening& State);

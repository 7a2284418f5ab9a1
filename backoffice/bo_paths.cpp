#include "bo_paths.h"

#include <filesystem>
#include <system_error>

#ifndef TAVELO_BO_SAMPLES_FROM_BIN
#define TAVELO_BO_SAMPLES_FROM_BIN "../share/tavelo-backoffice"
#endif
#ifndef TAVELO_BO_SERVICE_DATA_DIR
#define TAVELO_BO_SERVICE_DATA_DIR "/var/lib/tavelo-backoffice"
#endif

std::string BoDefaultSamplesDir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return TAVELO_BO_SAMPLES_FROM_BIN;
  return (exe.parent_path() / TAVELO_BO_SAMPLES_FROM_BIN).lexically_normal().string();
}

std::string BoServiceDataDir() {
  return TAVELO_BO_SERVICE_DATA_DIR;
}

// A directory of a test's own, made in the working directory and removed with all it holds.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class TTempDir {
 public:
  // Stem: the start of the directory's name.
  explicit TTempDir(const std::string& Stem = "bo_test") {
    std::string name = Stem + "_XXXXXX";
    if (const char* made = mkdtemp(name.data())) fPath = std::filesystem::absolute(made);
  }
  ~TTempDir() {
    std::error_code ec;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  // Empty when the directory could not be made.
  const std::filesystem::path& Path() const { return fPath; }

 private:
  std::filesystem::path fPath;
};

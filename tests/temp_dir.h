// A directory of a test's own, made in the working directory and removed with all it holds.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class TTempDir {
 public:
  TTempDir() {
    std::string name = "bo_test_XXXXXX";
    fPath = std::filesystem::absolute(mkdtemp(name.data()));
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return fPath; }

 private:
  std::filesystem::path fPath;
};

// Scoped temporary directories and small file helpers for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tramo::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  std::string str() const { return path.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

using Bytes = std::vector<std::uint8_t>;

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);

}  // namespace tramo::test

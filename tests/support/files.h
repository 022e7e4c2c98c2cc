// Scratch folders and whole-file reads and writes for tests.
#pragma once

#include <filesystem>
#include <string>

namespace songcrate::test {

// A fresh, empty folder below the system's temporary folder, removed with everything in it when the guard
// dies.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path& file);

// Writes the bytes to the file, creating missing parent folders and replacing the file.
void write_file(const std::filesystem::path& file, const std::string& bytes);

}  // namespace songcrate::test

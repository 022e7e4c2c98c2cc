// Scratch folders and whole-file reads and writes for tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// The names (UTF-8) of everything directly in the folder, sorted; empty when it cannot be read.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Writes the bytes to the file, creating missing parent folders and replacing the file.
void write_file(const std::filesystem::path& file, const std::string& bytes);

}  // namespace songcrate::test

/*
 * Gives each test a directory of its own, created with the ScratchDirectory object and removed
 * with it, and moves file contents in binary mode so that bytes pass through unchanged.
 */
#include "io_test_files.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zormesh_test {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "zormesh-io-XXXXXX").string();
  // mkdtemp replaces the X's in place, so only after it does pattern hold the directory's real
  // name.
  if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("cannot create a scratch directory");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // A destructor must not throw, so both calls report their failures here and cleanup goes on.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string ScratchDirectory::write(const std::string& name, const std::string& contents) const {
  const std::string full = file(name);
  std::ofstream out(full, std::ios::binary);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

std::vector<std::string> ScratchDirectory::names() const {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace zormesh_test

// Helpers of the large-file tests: a scratch folder in $TMPDIR (or /tmp) that
// is removed when the test ends, pass or fail, and a run of the real zpk
// binary that reports its exit status, its standard output and its peak
// resident memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "run_program.h"

namespace zpk::large_test {

namespace fs = std::filesystem;

class scratch_dir {
 public:
  scratch_dir() {
#ifdef _WIN32
    const fs::path parent = fs::temp_directory_path();
#else
    const char* tmp = std::getenv("TMPDIR");
    const fs::path parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
#endif
    path_ = test_support::make_unique_directory(parent, "zpk-large-");
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  bool ok() const { return !path_.empty(); }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using test_support::read_text;

// Runs zpk with the given arguments from the scratch folder, standard input
// empty, standard output and error captured.
inline test_support::outcome run_zpk(const scratch_dir& dir, const std::vector<std::string>& args) {
  // Absolute with its drive: under wine the build's paths have none.
  std::vector<std::string> argv = {fs::absolute(ZPK_EXE).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_program(dir.path(), argv, dir.path());
}

inline bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace zpk::large_test

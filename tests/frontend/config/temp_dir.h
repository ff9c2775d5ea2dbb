// A directory of its own for each test, removed with everything in it when
// the test ends.
#ifndef PLOVER_TESTS_FRONTEND_CONFIG_TEMP_DIR_H
#define PLOVER_TESTS_FRONTEND_CONFIG_TEMP_DIR_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plover_cfg_XXXXXX").string();
    char* made = mkdtemp(&pattern[0]);
    path = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes `text` byte for byte to `name` inside the directory; returns the
  // file's path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string file = path + "/" + name;
    std::ofstream out(file, std::ios::binary);
    out << text;
    return file;
  }

  std::string path;
};

}  // namespace testing_support

#endif

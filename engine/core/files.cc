/*
 * Implements the file helpers with POSIX calls: a directory scan that skips subdirectories and
 * matches extensions, folder creation prefix by prefix, a time stamp made unique by a counter, and
 * float dumps written raw or as text. Each dump returns 0 without writing when its file cannot be
 * opened.
 */
#include "engine/core/files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace __kestrel4__ {

std::vector<std::string> z_getfilelist(const char* dir, const char* ext) {
  std::vector<std::string> out;
  DIR* d = opendir(dir);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open directory: %s\n", dir);
    return out;
  }
  while (dirent* e = readdir(d)) {
    std::string full = std::string(dir) + "/" + e->d_name;
    struct stat st;
    // An entry whose stat fails is not treated as a directory and still goes to the extension
    // test.
    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // Names without a dot are skipped; only the text after the last dot counts, so "a.tar.gz"
    // matches "gz".
    const char* dot = std::strrchr(e->d_name, '.');
    if (dot == nullptr) continue;
    if (strcasecmp(dot + 1, ext) == 0) out.push_back(full);
  }
  closedir(d);
  return out;
}

int z_mkdir(const char* path) {
  char buf[512] = {0};
  size_t n = std::strlen(path);
  if (n > 511) n = 511;
  // Each slash creates the prefix copied so far, so "a/b/c" creates "a", then "a/b", and the final
  // call creates "a/b/c". Failures are ignored, and paths longer than 511 characters are cut.
  for (size_t i = 0; i < n; ++i) {
    if (path[i] == '/') mkdir(buf, 0777);
    buf[i] = path[i];
  }
  mkdir(buf, 0777);
  return 0;
}

std::string z_getdatatime() {
  static std::atomic<int> counter{0};
  char stamp[64];
  time_t now = std::time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S_", &tmv);
  // The counter after the trailing underscore keeps two stamps made in the same second distinct.
  return std::string(stamp) + std::to_string(counter++);
}

int z_storedata_mat(const char* path, float** rows, int row_count, int col_count) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  // Rows are written back to back with no header.
  for (int i = 0; i < row_count; ++i) std::fwrite(rows[i], sizeof(float), col_count, f);
  std::fclose(f);
  return 0;
}

int z_storedata_vec(const char* path, const float* values, int count) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  std::fwrite(values, sizeof(float), count, f);
  std::fclose(f);
  return 0;
}

int z_storedata_vec2(const char* dir, int number, const float* values, int count) {
  char path[1024];
  std::snprintf(path, sizeof(path), "%s/%d.dat", dir, number);
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  // Each value is written as text on its own line, with a leading space and six decimals.
  for (int i = 0; i < count; ++i) std::fprintf(f, " %0.6f\n", values[i]);
  std::fclose(f);
  return 0;
}

}  // namespace __kestrel4__

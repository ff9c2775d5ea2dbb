// The configuration reader scans the whole file for every key it is asked
// for and keeps nothing between calls: the stores read a few dozen keys once
// at start-up, and a reader without state can never hand out a stale value.
#include "frontend/config/w6_config.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "common/log.h"

namespace {

// One line of a configuration file; longer lines arrive in pieces of one
// byte less, each read as a line of its own.
constexpr int kLineBuffer = 10240;
// Paths joined from the configuration directory and a value, and paths given
// to w6_mkdir, must fit the buffers the device code has always used.
constexpr size_t kMaxPath = 1024;
constexpr size_t kMaxMkdirPath = 512;

// Trims a key or a value alike: leading tabs skipped, cut at the next tab
// (whatever follows a tab is a remark), then blanks removed at both ends.
std::string TrimField(const char* begin, const char* end) {
  while (begin < end && *begin == '\t') ++begin;
  for (const char* c = begin; c < end; ++c) {
    if (*c == '\t') {
      end = c;
      break;
    }
  }
  while (begin < end && *begin == ' ') ++begin;
  while (end > begin && end[-1] == ' ') --end;
  return std::string(begin, end);
}

// Calls visit(value) for every entry of `key` in the blocks headed
// "[section]", in file order, until visit returns false.
template <typename Visit>
void ScanEntries(const char* path, const char* section, const char* key, Visit visit) {
  // An entry with an empty key matches no key, so asking for one finds none.
  if (path == nullptr || section == nullptr || key == nullptr || key[0] == '\0') return;
  const std::string header = std::string("[") + section + "]";
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return;
  // Only regular files: a device or a pipe in the file's place would never
  // end (or never answer) and hold up the stage's start.
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return;
  }
  std::string buffer(kLineBuffer, '\0');
  char* line = &buffer[0];
  bool open = false;
  while (std::fgets(line, kLineBuffer, f) != nullptr) {
    // CR LF and LF files read alike; a NUL byte (binary garbage) ends the
    // line as well.
    const size_t n = std::strcspn(line, "\r\n");
    line[n] = '\0';
    if (line[0] == '[') {
      // Anything after the closing bracket, even a blank, makes it some
      // other header: the section closes.
      open = strcasecmp(line, header.c_str()) == 0;
      continue;
    }
    if (!open) continue;
    const char* eq = std::strchr(line, '=');
    if (eq == nullptr) continue;  // text without "=" serves as a comment
    const std::string k = TrimField(line, eq);
    if (k.empty() || strcasecmp(k.c_str(), key) != 0) continue;
    if (!visit(TrimField(eq + 1, line + n))) break;
  }
  std::fclose(f);
}

// The leading decimal integer as atoi reads it, but clamped to the int range
// instead of wrapping (or being undefined) on long digit strings.
int LeadingInt(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

// A list entry read by strtod and truncated toward zero. Values beyond the
// int range take the nearest bound and NaN the lowest value, so that no
// conversion is undefined and every range check downstream refuses them.
int32_t TruncatedEntry(const std::string& token) {
  const double d = std::strtod(token.c_str(), nullptr);
  if (std::isnan(d)) return INT32_MIN;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// 32 bits: lock-free on every target (wraps after 2^32 stamps).
std::atomic<unsigned> g_stampCount{0};

}  // namespace

std::string w6_getkey(const char* path, const char* section, const char* key) {
  std::string found;
  ScanEntries(path, section, key, [&found](std::string value) {
    found = std::move(value);
    return false;
  });
  return found;
}

std::vector<std::string> w6_getkeylst(const char* path, const char* section, const char* key) {
  std::vector<std::string> found;
  ScanEntries(path, section, key, [&found](std::string value) {
    found.push_back(std::move(value));
    return true;
  });
  return found;
}

int w6_getkey_int(const char* path, const char* section, const char* key, int def) {
  const std::string value = w6_getkey(path, section, key);
  return value.empty() ? def : LeadingInt(value);
}

float w6_getkey_float(const char* path, const char* section, const char* key, float def) {
  const std::string value = w6_getkey(path, section, key);
  if (value.empty()) return def;
  const double d = std::strtod(value.c_str(), nullptr);
  // Narrowing a double beyond the float range is undefined; infinity is what
  // the hardware would give.
  if (d > FLT_MAX) return HUGE_VALF;
  if (d < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(d);
}

bool w6_getkey_bool(const char* path, const char* section, const char* key, bool def) {
  const std::string value = w6_getkey(path, section, key);
  return value.empty() ? def : LeadingInt(value) > 0;
}

std::string w6_getkey_path(const char* base, const char* path, const char* section, const char* key) {
  const std::string value = w6_getkey(path, section, key);
  if (value.empty()) return value;
  // Always relative to the base directory, even when the value starts with
  // a slash.
  std::string joined = std::string(base != nullptr ? base : "") + "/" + value;
  if (joined.size() >= kMaxPath) {
    w6common::log_line(w6common::kLogError, "%s: value of %s refused: the path would be %zu characters (at most %zu)",
                       path, key, joined.size(), kMaxPath - 1);
    return std::string();
  }
  return joined;
}

std::vector<std::string> w6_strsplit(const std::string& text, const char* delims) {
  std::vector<std::string> tokens;
  if (delims == nullptr) delims = "";
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(delims, pos);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(delims, start);
    if (end == std::string::npos) end = text.size();
    tokens.push_back(text.substr(start, end - start));
    pos = end;
  }
  return tokens;
}

w6_mic_info* w6_getmicinfo(const char* path, const char* section, const char* key) {
  const std::vector<std::string> tokens = w6_strsplit(w6_getkey(path, section, key), ",");
  if (tokens.empty()) return nullptr;
  w6_mic_info* list = new w6_mic_info;
  list->num = static_cast<int32_t>(tokens.size());
  list->ids = new int32_t[tokens.size()];
  for (size_t i = 0; i < tokens.size(); ++i) list->ids[i] = TruncatedEntry(tokens[i]);
  return list;
}

w6_mic_info* w6_getdefaultmicinfo(int n) {
  if (n < 0) n = 0;
  w6_mic_info* list = new w6_mic_info;
  list->num = n;
  list->ids = n > 0 ? new int32_t[n] : nullptr;
  for (int i = 0; i < n; ++i) list->ids[i] = i;
  return list;
}

w6_mic_info* w6_copymicinfo(const w6_mic_info* src) {
  w6_mic_info* list = new w6_mic_info;
  list->num = src->num > 0 ? src->num : 0;
  list->ids = list->num > 0 ? new int32_t[list->num] : nullptr;
  if (list->num > 0) std::memcpy(list->ids, src->ids, sizeof(int32_t) * list->num);
  return list;
}

int w6_free_micinfo(w6_mic_info*& list) {
  if (list != nullptr) {
    delete[] list->ids;
    delete list;
    list = nullptr;
  }
  return 0;
}

int w6_fixerrmix(w6_mic_info* list, const w6_mic_info* failed) {
  if (failed == nullptr) return 0;
  int kept = 0;
  for (int read = 0; read < list->num; ++read) {
    bool drop = false;
    for (int j = 0; j < failed->num && !drop; ++j) drop = list->ids[read] == failed->ids[j];
    if (drop) continue;
    if (kept != read) list->ids[kept] = list->ids[read];
    ++kept;
  }
  const bool changed = kept != list->num;
  list->num = kept;
  return changed ? 1 : 0;
}

void* w6_new_ar1(int size, int count) {
  if (count <= 0 || size < 0) return nullptr;
  size_t bytes;
  if (__builtin_mul_overflow(static_cast<size_t>(size), static_cast<size_t>(count), &bytes)) return nullptr;
  // An element size of 0 still gives a valid (empty) block.
  return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void** w6_new_ar2(int size, int rows, int cols) {
  if (rows <= 0 || cols <= 0 || size < 0) return nullptr;
  size_t rowBytes, bytes;
  void** table = nullptr;
  char* block = nullptr;
  if (!__builtin_mul_overflow(static_cast<size_t>(size), static_cast<size_t>(cols), &rowBytes) &&
      !__builtin_mul_overflow(rowBytes, static_cast<size_t>(rows), &bytes)) {
    table = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(rows)));
    block = static_cast<char*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
  }
  if (table == nullptr || block == nullptr) {
    std::puts("Error in w6_new_ Memory\r");
    std::free(table);
    std::free(block);
    return nullptr;
  }
  for (int i = 0; i < rows; ++i) table[i] = block + static_cast<size_t>(i) * rowBytes;
  return table;
}

void w6_free_ar2(void** table) {
  if (table == nullptr) return;
  std::free(table[0]);
  std::free(table);
}

int w6_mkdir(const char* path) {
  if (path == nullptr) return 0;
  const size_t n = std::strlen(path);
  if (n >= kMaxMkdirPath) {
    w6common::log_line(w6common::kLogError, "w6_mkdir: path of %zu characters refused (at most %zu)", n,
                       kMaxMkdirPath - 1);
    return 0;
  }
  // Every parent first; errors (it exists, no permission) are of no interest:
  // whoever writes into the directory finds out.
  char prefix[kMaxMkdirPath] = {0};
  for (size_t i = 0; i < n; ++i) {
    if (path[i] == '/') mkdir(prefix, 0777);
    prefix[i] = path[i];
  }
  mkdir(path, 0777);
  return 0;
}

int w6_storefile(const char* path, const void* data, int bytes) {
  if (path == nullptr) return 0;
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 0;
  if (data != nullptr && bytes > 0) std::fwrite(data, 1, static_cast<size_t>(bytes), f);
  std::fclose(f);
  return 0;
}

std::string w6_getdatatime() {
  const std::time_t now = std::time(nullptr);
  std::tm local;
  char text[200];
  if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof(text), "%Y-%m-%d_%H-%M-%S_", &local) == 0) {
    text[0] = '\0';
  }
  // The counter makes two stamps of the same second differ.
  return std::string(text) + std::to_string(g_stampCount.fetch_add(1, std::memory_order_relaxed));
}

float w6_logadd(float a, float b) {
  const float m = a > b ? a : b;
  const float n = a > b ? b : a;
  const float d = n - m;
  // The logarithm is taken in double and rounded to float; the sum is a
  // float addition, so the result matches the engine's addition bit for bit.
  const float r = d < -20.0f ? m : m + static_cast<float>(std::log(1.0 + expf(d)));
  return r < -5.0e9f ? -1.0e10f : r;
}

void setCurrentThreadAffinityMask(cpu_set_t mask) {
  // Four bytes of mask: processors 0 to 31, as on the device. A failure
  // leaves the thread where the scheduler put it.
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  syscall(SYS_sched_setaffinity, tid, 4, &mask);
}

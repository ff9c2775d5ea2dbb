// What every fuzz target shares: one input holds several files, cut at a
// separator line; the files go to a private temporary directory that is
// removed when the process ends; a broken promise traps, so it shows as a
// finding like a sanitizer report.
#ifndef KESTREL_TESTS_FUZZ_FUZZ_INPUT_H
#define KESTREL_TESTS_FUZZ_FUZZ_INPUT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz_input {

// Between two files of one input. The seed writer joins files with it, so
// the fuzzer starts from inputs that already hold every file.
constexpr char kSeparator[] = "\n%%next%%\n";

inline void Check(bool promise) {
  if (!promise) __builtin_trap();
}

// The first `parts` files of the input; missing ones are empty, the last
// one takes the rest of the input.
inline std::vector<std::string> Split(const uint8_t* data, size_t size, size_t parts) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t sep = sizeof(kSeparator) - 1;
  std::vector<std::string> out;
  size_t at = 0;
  while (out.size() + 1 < parts) {
    const size_t cut = text.find(kSeparator, at);
    if (cut == std::string::npos) break;
    out.push_back(text.substr(at, cut - at));
    at = cut + sep;
  }
  out.push_back(at <= text.size() ? text.substr(at) : std::string());
  out.resize(parts);
  return out;
}

inline std::string Join(const std::vector<std::string>& files) {
  std::string s;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) s += kSeparator;
    s += files[i];
  }
  return s;
}

inline bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline std::string ReadFile(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// The process's own directory under the system's temporary folder,
// removed at exit.
inline const std::string& Dir() {
  static std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrel_fuzz_XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    auto* d = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Dir(), ignored);
    });
    return d;
  }();
  return *dir;
}

inline std::string Path(const std::string& name) { return Dir() + "/" + name; }

// Reads little pieces off the front of an input.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  size_t left() const { return left_; }
  uint8_t Byte() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  template <typename T>
  T Get() {
    T v{};
    const size_t n = left_ < sizeof(T) ? left_ : sizeof(T);
    std::memcpy(&v, p_, n);
    p_ += n;
    left_ -= n;
    return v;
  }
  // Up to n bytes.
  std::string Bytes(size_t n) {
    if (n > left_) n = left_;
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    left_ -= n;
    return s;
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

}  // namespace fuzz_input

#endif

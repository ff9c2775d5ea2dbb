// Log lines of both libraries: each is formatted into a local buffer first,
// then handed to the Android log under the system's tag. Stateless, so the
// engine and the front end each compile their own copy of nothing.
#ifndef W6_COMMON_LOG_H
#define W6_COMMON_LOG_H

#include <cstdio>

#include <android/log.h>

namespace w6common {

constexpr const char* kLogTag = "QEXAL_plover";
constexpr int kLogInfo = 4;   // progress and diagnostics
constexpr int kLogError = 6;  // allocation failures and bad input

template <typename... Args>
inline void log_line(int prio, const char* fmt, Args... args) {
  char line[1024];
  std::snprintf(line, sizeof(line), fmt, args...);
  __android_log_print(prio, kLogTag, "%s", line);
}

inline void log_line(int prio, const char* text) { __android_log_print(prio, kLogTag, "%s", text); }

}  // namespace w6common

#endif

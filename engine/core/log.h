// Log lines of the engine: the shared log helper under the engine's names.
#ifndef KESTREL_CORE_LOG_H
#define KESTREL_CORE_LOG_H

#include "common/log.h"

namespace __kestrel4__ {

using w6common::kLogError;
using w6common::kLogInfo;
using w6common::kLogTag;

template <typename... Args>
inline void z_log(int prio, const char* fmt, Args... args) {
  w6common::log_line(prio, fmt, args...);
}

inline void z_log(int prio, const char* text) { w6common::log_line(prio, text); }

}  // namespace __kestrel4__

#endif

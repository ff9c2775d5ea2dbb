/*
 * An unset variable and an empty one both give the device directory.
 */
#include "frontend/stage/common/w6_debug_dir.h"

#include <cstdlib>

std::string w6_debug_dir() {
  const char* dir = std::getenv("PLOVER_DEBUG_DIR");
  return dir != nullptr && dir[0] != '\0' ? std::string(dir) : std::string("/data/debug");
}

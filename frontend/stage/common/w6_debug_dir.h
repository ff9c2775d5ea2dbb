// The directory stages 1 and 2 create at start-up and leave empty: the value
// of the environment variable PLOVER_DEBUG_DIR when it is set and not empty,
// otherwise "/data/debug" as on the device. Hosts and tests point it at a
// directory of their own.
#ifndef PLOVER_STAGE_COMMON_W6_DEBUG_DIR_H
#define PLOVER_STAGE_COMMON_W6_DEBUG_DIR_H

#include <string>

std::string w6_debug_dir();

#endif

// A microphone list built in a test from its entries, owning its array.
#ifndef PLOVER_TESTS_STAGE_MIC_LIST_H
#define PLOVER_TESTS_STAGE_MIC_LIST_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "frontend/config/w6_config.h"

namespace testing_support {

struct MicList {
  MicList(std::initializer_list<int32_t> entries) : ids(entries) {
    info.num = static_cast<int32_t>(ids.size());
    info.ids = ids.data();
  }
  MicList(const MicList&) = delete;
  w6_mic_info* get() { return &info; }

  std::vector<int32_t> ids;
  w6_mic_info info;
};

}  // namespace testing_support

#endif

/*
 * Copies both example configuration files from Source() into a fresh directory, stopping at the
 * first failed copy, then writes the model and phone table; ok_ is true only if both writes
 * succeed.
 */
#include "tests/frontend/config/example_config.h"

#include <filesystem>

#include "fixtures/wake_fixture.h"

namespace testing_support {
using namespace kestrel_fixtures;

const char* ExampleConfigDir::Source() { return PLOVER_EXAMPLE_CONFIG_DIR; }

ExampleConfigDir::ExampleConfigDir() {
  if (dir_.path.empty()) return;
  std::error_code err;
  for (const char* name : {"w6ssp.cfg", "vt.new.cfg"}) {
    std::filesystem::copy_file(std::string(Source()) + "/" + name, dir_.path + "/" + name, err);
    if (err) return;
  }
  ok_ = ToneWord::WriteModel(dir_.path + "/tones.nnet") && ToneWord::WritePhoneTable(dir_.path + "/tones.phones");
}

}  // namespace testing_support

// The repository's example configuration (examples/config) made runnable: a
// directory of its own holding copies of "w6ssp.cfg" and "vt.new.cfg" and the
// built-in example's model, log-priors and phone table that they name, as
// kestrel-example writes them. Test-only; for the stage tests and the demo.
#ifndef PLOVER_TESTS_FRONTEND_CONFIG_EXAMPLE_CONFIG_H
#define PLOVER_TESTS_FRONTEND_CONFIG_EXAMPLE_CONFIG_H

#include <string>

#include "tests/frontend/config/temp_dir.h"

namespace testing_support {

class ExampleConfigDir {
 public:
  ExampleConfigDir();  // ok() is false when something could not be written
  bool ok() const { return ok_; }
  const char* path() const { return dir_.path.c_str(); }
  // The folder of the repository's files.
  static const char* Source();

 private:
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace testing_support

#endif

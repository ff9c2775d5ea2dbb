// libFuzzer target for the phone table in both forms. Input: one selector
// byte (bit 0: the three-file text form, else the binary table; bit 1: the
// last phone may be followed by any phone), then the files cut at the
// separator line: the binary table, or the phone list, the model list and the
// triphone list; the file after them is a pronunciation that an accepted
// table parses in both list syntaxes, as a word's phones would be.
#include <memory>

#include "engine/vt/pho_table.h"
#include "tests/fuzz/fuzz_input.h"

using namespace __kestrel4__;

namespace {

void CheckBatches(const ZPhoTable& t, const std::vector<ZPhoBatch*>& batches) {
  for (ZPhoBatch* b : batches) {
    fuzz_input::Check(b != nullptr && b->nNum >= 0 && (t.nStateRow > 0 || b->nNum == 0));
    // Every state id must be a network output: the detector indexes the
    // score rows with them.
    for (int i = 0; i < 3 * b->nNum; ++i) fuzz_input::Check(b->pId[i] >= 1 && b->pId[i] <= ZPhoTable::kMaxStateId);
    delete b;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool oldForm = (data[0] & 1) != 0;
  const bool anyRight = (data[0] & 2) != 0;
  ZPhoTable t;
  std::string list;
  int rc;
  if (oldForm) {
    const std::vector<std::string> files = fuzz_input::Split(data + 1, size - 1, 4);
    const std::string phones = fuzz_input::Path("phones"), models = fuzz_input::Path("models"),
                      tris = fuzz_input::Path("tris");
    fuzz_input::WriteFile(phones, files[0]);
    fuzz_input::WriteFile(models, files[1]);
    fuzz_input::WriteFile(tris, files[2]);
    rc = t.LoadOldTable(phones.c_str(), models.c_str(), tris.c_str());
    list = files[3];
  } else {
    const std::vector<std::string> files = fuzz_input::Split(data + 1, size - 1, 2);
    const std::string table = fuzz_input::Path("table");
    fuzz_input::WriteFile(table, files[0]);
    rc = t.LoadNewTable(table.c_str());
    list = files[1];
  }
  fuzz_input::Check(rc == 0 || rc == 1);
  if (rc != 0) {
    fuzz_input::Check(t.nPhoNum == 0);
    return 0;
  }
  // A binary table of no phones is valid (the text form needs one): words
  // parsed against it get no state ids, and the engine refuses them.
  fuzz_input::Check(t.nPhoNum >= (oldForm ? 1 : 0) && t.nPhoNum <= ZPhoTable::kMaxPhoNum);
  CheckBatches(t, t.ParseWordMonoPhoLst(list.c_str(), anyRight));
  CheckBatches(t, t.ParseWordTriPhoLst(list.c_str()));
  (void)t.GetTriPhoId(list.c_str());
  return 0;
}

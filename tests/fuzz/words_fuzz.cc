// libFuzzer target for the word list an application hands to the wake-word
// engine. Input: WordInfo records in the compact form of word_records.h
// (arbitrary bytes in the text fields and numbers). The engine runs on the
// tone word's model and phone table; each list is set on a fresh instance,
// which then hears the tone word and the end of input, so that an accepted
// list is also scored.
#include <cmath>
#include <vector>

#include "fixtures/wake_fixture.h"
#include "include/kestrel.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/word_records.h"

namespace {

std::vector<float>* g_audio = nullptr;

int Direction(int, int, int, int, float* direction, float* silShield, void*) {
  direction[0] = 1.0f;
  direction[1] = 0.0f;
  *silShield = 0.0f;
  return 0;
}
bool Clean(void*, float*) { return true; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using kestrel_fixtures::ToneWord;
  const std::string model = fuzz_input::Path("tones.nnet"), table = fuzz_input::Path("tones.phones");
  if (!ToneWord::WriteModel(model) || !ToneWord::WritePhoneTable(table)) std::abort();
  w6_vt_sysinit(model.c_str(), table.c_str());
  kestrel_fixtures::Scene scene(3);
  scene.Quiet(0.3).Tones().Quiet(0.5);
  g_audio = new std::vector<float>(scene.samples);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<WordInfo> words = fuzz_words::Decode(data, size, 16);
  const int64_t h = w6_vt_create(1);
  fuzz_input::Check(h != 0);
  w6_vt_set_dosecsl_cb(h, Direction, nullptr);
  w6_vt_set_checkdirty_cb(h, Clean, nullptr);
  const int rc = w6_vt_setwords(h, words.data(), static_cast<int>(words.size()));
  const WordInfo* kept = nullptr;
  int count = -1;
  w6_vt_getwords(h, &kept, &count);
  fuzz_input::Check(rc == 0 || rc == 1);
  if (rc == 0 && !words.empty()) {
    const float* channel = g_audio->data();
    const int n = static_cast<int>(g_audio->size());
    for (int at = 0; at + 160 <= n; at += 160) {
      const float* block = channel + at;
      const int flags = w6_vt_process(h, &block, 160, at + 320 > n ? W6_VT_FLAG_END : 0);
      fuzz_input::Check((flags & ~31) == 0);
      const WordInfo* word = nullptr;
      const WordDetInfo* info = nullptr;
      if (w6_vt_getdetwordinfo(h, &word, &info, 0) == 0) fuzz_input::Check(word != nullptr && info != nullptr);
    }
    w6_vt_getwords(h, &kept, &count);
    fuzz_input::Check(count == static_cast<int>(words.size()) && kept != nullptr);
  }
  w6_vt_free(h);
  return 0;
}

// The built-in spoken example (examples/spoken: an acoustic model trained on
// synthetic speech by recipes/spoken, its priors and phone table) through
// the engine's exported functions: it finds "hey kestrel" in a committed
// clip of a voice it was not trained on, and nothing in a clip of other
// words. Both clips were made by recipes/spoken/make_clips.py.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "include/kestrel.h"

namespace {

const std::string kDir = KESTREL_SPOKEN_DIR;
constexpr int kBlock = 1920;

struct Result {
  int flags = 0;
  int detections = 0;
  double end = -1.0;  // seconds into the clip where the first word peaked
};

// The word line of examples/spoken/words.txt ("hey kestrel = ...").
WordInfo WordFromFile() {
  WordInfo w;
  std::memset(&w, 0, sizeof(w));
  std::ifstream in(kDir + "/words.txt");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == ';' || eq == std::string::npos) continue;
    std::string text = line.substr(0, eq), phones = line.substr(eq + 1);
    text.erase(text.find_last_not_of(' ') + 1);
    phones.erase(0, phones.find_first_not_of(' '));
    std::strncpy(w.WordContent, text.c_str(), sizeof(w.WordContent) - 1);
    std::strncpy(w.WordContent_Phone, phones.c_str(), sizeof(w.WordContent_Phone) - 1);
    break;
  }
  w.WordType = 1;
  w.BlockAvgScore = KESTREL_SPOKEN_THRESHOLD;
  w.BlockMinScore = -1.0f;
  w.ClassifyNnetShield = -0.3f;
  return w;
}

Result Listen(const std::string& clip) {
  Result r;
  w6_aud_data* audio = w6_aud_in((kDir + "/" + clip).c_str(), 16000);
  if (audio == nullptr) {
    ADD_FAILURE() << "cannot read " << clip;
    return r;
  }
  EXPECT_EQ(w6_vt_sysinit((kDir + "/spoken.nnet").c_str(), (kDir + "/spoken.phones").c_str()), 0);
  const int64_t vt = w6_vt_create(1);
  EXPECT_NE(vt, 0);
  const WordInfo word = WordFromFile();
  EXPECT_STREQ(word.WordContent, "hey kestrel");
  EXPECT_EQ(w6_vt_setwords(vt, &word, 1), 0);
  for (int at = 0; at < audio->samples; at += kBlock) {
    const int n = audio->samples - at < kBlock ? audio->samples - at : kBlock;
    const float* ch[1] = {audio->data[0] + at};
    const int f = w6_vt_process(vt, ch, n, at + kBlock >= audio->samples ? W6_VT_FLAG_END : 0);
    if ((f & W6_VT_AWAKE) != 0) {
      const WordInfo* w = nullptr;
      const WordDetInfo* info = nullptr;
      if (r.detections++ == 0 && w6_vt_getdetwordinfo(vt, &w, &info, 0) == 0)
        r.end = (at + n - info->EndOffset) / 16000.0;
    }
    r.flags |= f;
  }
  w6_vt_free(vt);
  w6_vt_sysexit();
  w6_aud_free(audio);
  return r;
}

TEST(SpokenExample, FindsTheWakePhraseWhereItWasSpoken) {
  const Result r = Listen("hey-kestrel.wav");
  EXPECT_EQ(r.detections, 1);
  EXPECT_NE(r.flags & W6_VT_AWAKE, 0);
  // The phrase is spoken from KESTREL_SPOKEN_START to KESTREL_SPOKEN_END
  // seconds; the score peaks on its last phones.
  EXPECT_GT(r.end, KESTREL_SPOKEN_START);
  EXPECT_LT(r.end, KESTREL_SPOKEN_END + 0.5);
}

TEST(SpokenExample, OtherWordsWakeNothing) {
  const Result r = Listen("other-words.wav");
  EXPECT_EQ(r.detections, 0);
  EXPECT_EQ(r.flags & W6_VT_AWAKE, 0);
}

}  // namespace

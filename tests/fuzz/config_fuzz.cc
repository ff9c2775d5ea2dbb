// libFuzzer target for the configuration reader and the three stores. One
// input is a whole configuration directory: the bytes before the first
// separator line become "w6ssp.cfg", the rest "vt.new.cfg". Every input is
// read key by key, as lists, and into all three stores, whose promises are
// then checked (lists inside the channel count, texts terminated inside
// their record fields, words bounded); a broken promise traps, so it shows
// as a finding like a sanitizer report.
//
// Built and run by scripts/fuzz.sh with the other targets. The outside
// components and the Android log are stubbed: only the set-up counters of the
// kit and the detector are checked here.
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/config/w6_sto.h"

namespace {

const char kSeparator[] = "\n%%vt.new.cfg%%\n";
int g_sspUsers = 0;
int g_vadUsers = 0;
std::string* g_dir = nullptr;

void Check(bool promise) {
  if (!promise) __builtin_trap();
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void CheckList(const w6_mic_info* list, int lo, int hi) {
  if (list == nullptr) return;
  Check(list->num >= 0 && list->num <= 64 * 1024);
  for (int i = 0; i < list->num; ++i) Check(list->ids[i] >= lo && list->ids[i] <= hi);
}

bool Terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

}  // namespace

// Stand-ins for the outside components: counters only.
extern "C" int w6ssp_ssp_init(void) { return ++g_sspUsers; }
extern "C" int w6ssp_ssp_exit(void) { return g_sspUsers > 0 ? --g_sspUsers : -1; }
extern "C" int VAD_SysInit(void) { return ++g_vadUsers; }
extern "C" int VAD_SysExit(void) { return g_vadUsers > 0 ? --g_vadUsers : -1; }
extern "C" int __android_log_print(int, const char*, const char* fmt, ...) {
  // Formats like the real log, so a bad format argument still shows.
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/plover_cfg_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_dir = new std::string(pattern);
  std::atexit([] {
    std::remove((*g_dir + "/w6ssp.cfg").c_str());
    std::remove((*g_dir + "/vt.new.cfg").c_str());
    rmdir(g_dir->c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find(kSeparator);
  const size_t mainSize = cut == std::string::npos ? size : cut;
  const size_t wordsAt = cut == std::string::npos ? size : cut + sizeof(kSeparator) - 1;
  const std::string mainFile = *g_dir + "/w6ssp.cfg";
  const std::string wordsFile = *g_dir + "/vt.new.cfg";
  WriteFile(mainFile, data, mainSize);
  WriteFile(wordsFile, data + wordsAt, size - wordsAt);

  // The reader on its own.
  const char* f = mainFile.c_str();
  const std::string v = w6_getkey(f, "w6ssp", "w6ssp.mic.num");
  Check(v.size() < 10240 && v.find('\n') == std::string::npos && v.find('\r') == std::string::npos);
  for (const std::string& s : w6_getkeylst(f, "w6ssp", "w6ssp.aec.mics")) Check(s.size() < 10240);
  (void)w6_getkey_int(f, "w6ssp", "w6ssp.audio.rate", 1);
  (void)w6_getkey_float(f, "w6ssp", "w6ssp.aec.shield", 1.0f);
  (void)w6_getkey_bool(f, "w6ssp", "w6ssp.aec", true);
  Check(w6_getkey_path(g_dir->c_str(), wordsFile.c_str(), "system", "vt.new.dnn").size() < 1024);
  w6_mic_info* a = w6_getmicinfo(f, "w6ssp", "w6ssp.sl.mics");
  w6_mic_info* b = w6_getmicinfo(f, "w6ssp", "w6ssp.aec.mics");
  if (a != nullptr) {
    Check(a->num > 0);
    w6_mic_info* copy = w6_copymicinfo(a);
    const int before = copy->num;
    const int changed = w6_fixerrmix(copy, b);
    Check(copy->num <= before && (changed == 1) == (copy->num < before));
    w6_free_micinfo(copy);
  }
  w6_free_micinfo(a);
  w6_free_micinfo(b);

  // The stores.
  {
    w6sto1 one(g_dir->c_str());
    Check(one.mic_num >= 1 && one.mic_num <= W6_MAX_MICS);
    const int top = one.mic_num - 1;
    CheckList(one.all_mics, 0, top);
    CheckList(one.rs_mics, 0, top);
    CheckList(one.aec_mics, 0, top);
    CheckList(one.aec_ref_mics, 0, top);
    CheckList(one.cpus_aec, 0, W6_MAX_CPU);
    CheckList(one.cpus_mat, 0, W6_MAX_CPU);
    Check(one.rs_mics != nullptr && one.cpus_aec != nullptr && one.cpus_mat != nullptr && one.cpus_mat->num >= 2);
    (void)one.usable();
  }
  {
    w6sto2 two(g_dir->c_str());
    Check(two.mic_num >= 1 && two.mic_num <= W6_MAX_MICS);
    CheckList(two.aec_mics, 0, two.mic_num - 1);
    CheckList(two.sl_mics, 0, two.mic_num - 1);
    Check(two.words_num >= 0 && two.words_num <= W6_MAX_WORDS);
    for (int i = 0; i < two.words_num; ++i) {
      const WordInfo& w = two.words[i];
      Check(w.WordType == 1 || w.WordType == 2);
      Check(Terminated(w.WordContent, sizeof(w.WordContent)));
      Check(Terminated(w.WordContent_Phone, sizeof(w.WordContent_Phone)));
      Check(Terminated(w.ClassifyNnetPath, sizeof(w.ClassifyNnetPath)));
    }
    Check(two.dnn_path.size() < 1024 && two.pho_path.size() < 1024);
    // Reading every position and delay lets AddressSanitizer check that the
    // arrays hold all mic_num channels.
    volatile float touch = 0.0f;
    for (int i = 0; i < 3 * two.mic_num; ++i) touch = two.mic_pos[i];
    for (int i = 0; i < two.mic_num; ++i) touch = two.mic_delay[i];
    (void)touch;
    if (two.usable()) {
      for (int i = 0; i < two.sl_mics->num; ++i) Check(two.has_pos(two.sl_mics->ids[i]));
    }
  }
  {
    w6sto3 three(g_dir->c_str());
    Check(three.mic_num >= 1 && three.mic_num <= W6_MAX_MICS);
    CheckList(three.aec_mics, 0, three.mic_num - 1);
    CheckList(three.sl_mics, 0, three.mic_num - 1);
    Check(three.aec_mics == nullptr ? three.mid_mic == -1 : (three.mid_mic >= 0 && three.mid_mic < three.mic_num));
    (void)three.usable();
  }
  // Every store stopped what it started.
  Check(g_sspUsers == 0 && g_vadUsers == 0);
  return 0;
}

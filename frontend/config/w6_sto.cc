// Configuration files come from the device's file system, so every value is
// checked here, at the boundary, and refused with a log line naming the file
// and the key: the stages behind the stores index arrays with these numbers
// and copy these texts into fixed record fields.
#include "frontend/config/w6_sto.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/log.h"
#include "ext/w6ssp.h"
#include "ext/wren.h"

namespace {

using w6common::kLogError;
using w6common::kLogInfo;
using w6common::log_line;

constexpr const char* kSection = "w6ssp";
constexpr const char* kWordSection = "system";
constexpr int kDefaultMicNum = 16;
// One sample period at 96000 Hz: the converters of 6- and 8-microphone boards
// sample the odd channel of each pair that much later (float bits 0x372EC33E).
constexpr float kOddChannelDelay = 1.0416667e-5f;

// Path of a file of the configuration directory; empty (every key then reads
// as absent) when the directory name does not fit the device's path buffers.
std::string CfgFile(const char* dir, const char* name) {
  if (dir == nullptr) {
    log_line(kLogError, "configuration directory not given: every key of %s takes its default", name);
    return std::string();
  }
  const size_t n = std::strlen(dir);
  if (n > static_cast<size_t>(W6_MAX_CFG_DIR)) {
    log_line(kLogError, "configuration directory name of %zu characters refused (at most %d): every key of %s takes its default",
             n, W6_MAX_CFG_DIR, name);
    return std::string();
  }
  return std::string(dir) + "/" + name;
}

int ReadMicNum(const std::string& file) {
  const int n = w6_getkey_int(file.c_str(), kSection, "w6ssp.mic.num", kDefaultMicNum);
  if (n < 1 || n > W6_MAX_MICS) {
    log_line(kLogError, "%s: w6ssp.mic.num = %d is outside 1..%d; using %d", file.c_str(), n, W6_MAX_MICS,
             kDefaultMicNum);
    return kDefaultMicNum;
  }
  return n;
}

// A channel list; null when it is absent or refused: an entry outside
// 0 .. micNum - 1, or a channel listed twice (which would also let the list
// grow beyond the channel count that every consumer sizes its arrays by).
w6_mic_info* ReadChannels(const std::string& file, const char* key, int micNum) {
  w6_mic_info* list = w6_getmicinfo(file.c_str(), kSection, key);
  if (list == nullptr) return nullptr;
  uint64_t seen = 0;
  for (int i = 0; i < list->num; ++i) {
    const int ch = list->ids[i];
    if (ch < 0 || ch >= micNum) {
      log_line(kLogError, "%s: %s: channel %d is outside 0..%d; list refused", file.c_str(), key, ch, micNum - 1);
      w6_free_micinfo(list);
      return nullptr;
    }
    if (((seen >> ch) & 1u) != 0) {
      log_line(kLogError, "%s: %s: channel %d is listed twice; list refused", file.c_str(), key, ch);
      w6_free_micinfo(list);
      return nullptr;
    }
    seen |= uint64_t{1} << ch;
  }
  return list;
}

w6_mic_info* MakeList(std::initializer_list<int> ids) {
  w6_mic_info* list = w6_getdefaultmicinfo(static_cast<int>(ids.size()));
  int i = 0;
  for (int id : ids) list->ids[i++] = id;
  return list;
}

// A processor list with its default: processor numbers must fit the 32-bit
// pinning mask, and the list must have at least minCount entries.
w6_mic_info* ReadCpus(const std::string& file, const char* key, std::initializer_list<int> def, int minCount) {
  w6_mic_info* list = w6_getmicinfo(file.c_str(), kSection, key);
  if (list != nullptr && list->num < minCount) {
    log_line(kLogError, "%s: %s has %d entries (at least %d needed); using the default", file.c_str(), key, list->num,
             minCount);
    w6_free_micinfo(list);
  }
  for (int i = 0; list != nullptr && i < list->num; ++i) {
    if (list->ids[i] < 0 || list->ids[i] > W6_MAX_CPU) {
      log_line(kLogError, "%s: %s: processor %d is outside 0..%d; using the default", file.c_str(), key, list->ids[i],
               W6_MAX_CPU);
      w6_free_micinfo(list);
    }
  }
  return list != nullptr ? list : MakeList(def);
}

// Positions and sampling delays of all channel slots; shared by stages 2
// and 3. A position is taken only whole (three finite numbers).
void ReadGeometry(const std::string& file, int micNum, float** pos, float** delay, uint64_t* read) {
  *pos = static_cast<float*>(w6_new_ar1(sizeof(float), 3 * micNum));
  *read = 0;
  char key[64];
  for (int i = 0; i < micNum; ++i) {
    std::snprintf(key, sizeof(key), "w6ssp.mic.pos.%d", i);
    const std::string value = w6_getkey(file.c_str(), kSection, key);
    if (value.empty()) continue;  // needed only for the microphones of sl_mics: usable() says so
    const std::vector<std::string> tokens = w6_strsplit(value, ",");
    if (tokens.size() < 3) {
      log_line(kLogError, "%s: %s has %zu numbers (x,y,z needed); position refused", file.c_str(), key, tokens.size());
      continue;
    }
    float xyz[3];
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
      const double v = std::strtod(tokens[k].c_str(), nullptr);
      finite = finite && std::isfinite(v) && std::fabs(v) <= FLT_MAX;
      xyz[k] = finite ? static_cast<float>(v) : 0.0f;
    }
    if (!finite) {
      log_line(kLogError, "%s: %s holds a number that is not finite; position refused", file.c_str(), key);
      continue;
    }
    std::memcpy(*pos + 3 * i, xyz, sizeof(xyz));
    *read |= uint64_t{1} << i;
  }
  *delay = static_cast<float*>(w6_new_ar1(sizeof(float), micNum));
  if (micNum == 6 || micNum == 8) {
    for (int i = 1; i < micNum; i += 2) (*delay)[i] = kOddChannelDelay;
  }
}

// The check shared by stages 2 and 3.
bool GeometryUsable(const std::string& file, const w6_mic_info* aecMics, const w6_mic_info* slMics, uint64_t read) {
  if (aecMics == nullptr) {
    log_line(kLogError, "%s: w6ssp.aec.mics is missing or unusable", file.c_str());
    return false;
  }
  if (slMics == nullptr || slMics->num == 0) {
    log_line(kLogError, "%s: w6ssp.sl.mics is missing or unusable", file.c_str());
    return false;
  }
  for (int i = 0; i < slMics->num; ++i) {
    const int ch = slMics->ids[i];
    if (((read >> ch) & 1u) == 0) {
      log_line(kLogError, "%s: w6ssp.mic.pos.%d is missing or unusable (microphone %d of w6ssp.sl.mics)", file.c_str(),
               ch, ch);
      return false;
    }
  }
  return true;
}

// Copies a text into a record field whole, or refuses it.
bool CopyField(char* field, size_t fieldSize, const std::string& text) {
  if (text.size() >= fieldSize) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

w6sto1::w6sto1(const char* cfgDir) : cfgFile_(CfgFile(cfgDir, "w6ssp.cfg")) {
  const char* f = cfgFile_.c_str();
  mic_num = ReadMicNum(cfgFile_);
  audio_rate = w6_getkey_int(f, kSection, "w6ssp.audio.rate", 48000);
  audio_bytes = w6_getkey_int(f, kSection, "w6ssp.audio.bytes", 4);
  all_mics = w6_getdefaultmicinfo(mic_num);
  rs_mics = ReadChannels(cfgFile_, "w6ssp.rs.mics", mic_num);
  if (rs_mics == nullptr) rs_mics = w6_getdefaultmicinfo(mic_num);
  aec_on = w6_getkey_bool(f, kSection, "w6ssp.aec", true);
  aec_shield = w6_getkey_float(f, kSection, "w6ssp.aec.shield", 200.0f);
  aec_mics = ReadChannels(cfgFile_, "w6ssp.aec.mics", mic_num);
  aec_ref_mics = ReadChannels(cfgFile_, "w6ssp.aec.ref.mics", mic_num);
  cpus_aec = ReadCpus(cfgFile_, "w6ssp.cpus.aec", {3}, 1);
  cpus_mat = ReadCpus(cfgFile_, "w6ssp.cpus.mat", {2, 3}, 2);
  w6ssp_ssp_init();
  log_line(kLogInfo, "stage-1 store: %d channels, %d echo-cancelled microphones, %d references, from %s", mic_num,
           aec_mics != nullptr ? aec_mics->num : 0, aec_ref_mics != nullptr ? aec_ref_mics->num : 0, f);
}

w6sto1::~w6sto1() {
  w6_free_micinfo(all_mics);
  w6_free_micinfo(rs_mics);
  w6_free_micinfo(aec_mics);
  w6_free_micinfo(aec_ref_mics);
  w6_free_micinfo(cpus_aec);
  w6_free_micinfo(cpus_mat);
  w6ssp_ssp_exit();
}

bool w6sto1::usable() const {
  if (aec_mics == nullptr) {
    log_line(kLogError, "%s: w6ssp.aec.mics is missing or unusable", cfgFile_.c_str());
    return false;
  }
  if (aec_ref_mics == nullptr) {
    log_line(kLogError, "%s: w6ssp.aec.ref.mics is missing or unusable", cfgFile_.c_str());
    return false;
  }
  return true;
}

w6sto2::w6sto2(const char* cfgDir) : words_num(0), words(nullptr), cfgFile_(CfgFile(cfgDir, "w6ssp.cfg")) {
  const char* f = cfgFile_.c_str();
  mic_num = ReadMicNum(cfgFile_);
  ReadGeometry(cfgFile_, mic_num, &mic_pos, &mic_delay, &mic_pos_read);
  aec_mics = ReadChannels(cfgFile_, "w6ssp.aec.mics", mic_num);
  sl_mics = ReadChannels(cfgFile_, "w6ssp.sl.mics", mic_num);
  codec = w6_getkey_bool(f, kSection, "w6ssp.codec", true);
  VAD_SysInit();
  log_line(kLogInfo, "---------------------------------------------Vad initok");
  w6ssp_ssp_init();
  log_line(kLogInfo, "---------------------------------------------w6ssp initok");
  ReadWords(cfgFile_.empty() ? std::string() : CfgFile(cfgDir, "vt.new.cfg"), cfgDir);
  log_line(kLogInfo, "stage-2 store: %d channels, %d words, model %s, phone table %s", mic_num, words_num,
           dnn_path.c_str(), pho_path.c_str());
}

void w6sto2::ReadWords(const std::string& wordsFile, const char* cfgDir) {
  const char* f = wordsFile.c_str();
  dnn_path = w6_getkey_path(cfgDir, f, kWordSection, "vt.new.dnn");
  pho_path = w6_getkey_path(cfgDir, f, kWordSection, "vt.new.pho");
  int n = w6_getkey_int(f, kWordSection, "vt.words.num", 0);
  if (n < 0) n = 0;
  if (n > W6_MAX_WORDS) {
    log_line(kLogError, "%s: vt.words.num = %d is above %d; only the first %d entries are read", f, n, W6_MAX_WORDS,
             W6_MAX_WORDS);
    n = W6_MAX_WORDS;
  }
  words = static_cast<WordInfo*>(w6_new_ar1(sizeof(WordInfo), n));
  char key[64];
  auto Key = [&key](int i, const char* field) {
    std::snprintf(key, sizeof(key), "vt.word.%d.%s", i, field);
    return key;
  };
  int k = 0;
  for (int i = 0; i < n; ++i) {
    const int id = w6_getkey_int(f, kWordSection, Key(i, "id"), -1);
    if (id != 0 && id != 1) continue;  // 0 wake word, 1 sleep word, anything else switched off
    WordInfo& w = words[k];
    std::memset(&w, 0, sizeof(w));
    w.WordType = id == 0 ? 1 : 2;
    // Texts are taken whole or not at all: a cut phone list or path would be
    // a different word or a different model.
    const char* refused = nullptr;
    if (!CopyField(w.WordContent, sizeof(w.WordContent), w6_getkey(f, kWordSection, Key(i, "content")))) {
      refused = key;
    } else if (!CopyField(w.WordContent_Phone, sizeof(w.WordContent_Phone),
                          w6_getkey(f, kWordSection, Key(i, "pholst")))) {
      refused = key;
    }
    if (refused == nullptr) {
      w.BlockAvgScore = w6_getkey_float(f, kWordSection, Key(i, "block.score.avg"), 3.0f);
      w.BlockMinScore = w6_getkey_float(f, kWordSection, Key(i, "block.score.min"), -1.0f);
      w.LeftSilCheck = w6_getkey_bool(f, kWordSection, Key(i, "sil.left.check"), false);
      w.RightSilCheck = w6_getkey_bool(f, kWordSection, Key(i, "sil.right.check"), false);
      w.CmdChangeAec = id == 0;
      w.CmdChangeNoAec = 0;
      w.ClassifyCheck = w6_getkey_bool(f, kWordSection, Key(i, "classify.check"), false);
      w.ClassifyNnetShield = w6_getkey_float(f, kWordSection, Key(i, "classify.model.shield"), -0.3f);
      const std::string path = w6_getkey_path(cfgDir, f, kWordSection, Key(i, "classify.model.name"));
      // An empty result from a non-empty value is a path the reader refused.
      if (path.empty() ? !w6_getkey(f, kWordSection, key).empty()
                       : !CopyField(w.ClassifyNnetPath, sizeof(w.ClassifyNnetPath), path)) {
        refused = key;
      }
    }
    if (refused != nullptr) {
      log_line(kLogError, "%s: %s is too long for the word record; word %d left out", f, refused, i);
      std::memset(&w, 0, sizeof(w));
      continue;
    }
    ++k;
  }
  words_num = k;
}

w6sto2::~w6sto2() {
  std::free(words);
  std::free(mic_pos);
  std::free(mic_delay);
  w6_free_micinfo(aec_mics);
  w6_free_micinfo(sl_mics);
  w6ssp_ssp_exit();
  VAD_SysExit();
}

bool w6sto2::usable() const { return GeometryUsable(cfgFile_, aec_mics, sl_mics, mic_pos_read); }

w6sto3::w6sto3(const char* cfgDir) : cfgFile_(CfgFile(cfgDir, "w6ssp.cfg")) {
  const char* f = cfgFile_.c_str();
  mic_num = ReadMicNum(cfgFile_);
  ReadGeometry(cfgFile_, mic_num, &mic_pos, &mic_delay, &mic_pos_read);
  aec_mics = ReadChannels(cfgFile_, "w6ssp.aec.mics", mic_num);
  sl_mics = ReadChannels(cfgFile_, "w6ssp.sl.mics", mic_num);
  mid_mic = aec_mics != nullptr ? aec_mics->ids[aec_mics->num / 2] : -1;
  out_mics = MakeList({0});
  bf_on = w6_getkey_bool(f, kSection, "w6ssp.android.audio.bf", true);
  agc_on = w6_getkey_bool(f, kSection, "w6ssp.android.audio.agc", true);
  w6ssp_ssp_init();
  log_line(kLogInfo, "---------------------------------------------w6ssp initok");
}

w6sto3::~w6sto3() {
  std::free(mic_pos);
  std::free(mic_delay);
  w6_free_micinfo(aec_mics);
  w6_free_micinfo(sl_mics);
  w6_free_micinfo(out_mics);
  w6ssp_ssp_exit();
}

bool w6sto3::usable() const { return GeometryUsable(cfgFile_, aec_mics, sl_mics, mic_pos_read); }

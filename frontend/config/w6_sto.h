// The process-wide stores of the three stages: everything read once from the
// configuration directory ("w6ssp.cfg", section "w6ssp"; for stage 2 also
// "vt.new.cfg", section "system"). A stage's *_sysinit builds its store,
// every instance reads the fields directly, *_sysexit destroys it. Building
// a store also starts the process-wide parts of the signal-processing kit
// (and, for stage 2, of the voice-activity detector); destroying it stops
// them.
//
// Constructors never fail: a missing file or key gives the defaults, and a
// bad value (a channel outside 0 .. mic_num - 1, a malformed position, a text
// too long for its record field) is refused with a log line that names the
// file and the key. What a stage cannot run without is checked by usable(),
// which the stage's *_create calls before it builds anything.
#ifndef PLOVER_CONFIG_W6_STO_H
#define PLOVER_CONFIG_W6_STO_H

#include <kestrel.h>

#include <cstdint>
#include <string>

#include "frontend/config/w6_config.h"

// Limits of what the stores accept from the files.
constexpr int W6_MAX_MICS = 64;        // "w6ssp.mic.num" 1 .. 64
constexpr int W6_MAX_CPU = 31;         // processor numbers 0 .. 31: the pinning mask is 32 bits
constexpr int W6_MAX_WORDS = 64;       // entries of "vt.words.num" that are read
constexpr int W6_MAX_CFG_DIR = 245;    // "%s/w6ssp.cfg" must fit 256 bytes

// Stage 1: capture layout, echo canceller and processor placement.
class w6sto1 {
 public:
  explicit w6sto1(const char* cfgDir);
  ~w6sto1();
  w6sto1(const w6sto1&) = delete;
  w6sto1& operator=(const w6sto1&) = delete;

  // True when the lists stage 1 needs ("w6ssp.aec.mics", "w6ssp.aec.ref.mics")
  // are configured; otherwise false with a log line naming the key.
  bool usable() const;

  int mic_num;                // "w6ssp.mic.num" (16): interleaved capture channels
  int audio_rate;             // "w6ssp.audio.rate" (48000): stored only
  int audio_bytes;            // "w6ssp.audio.bytes" (4): 3 = packed 24-bit, else 32-bit
  w6_mic_info* all_mics;      // 0 .. mic_num - 1, always
  w6_mic_info* rs_mics;       // "w6ssp.rs.mics" (all channels): resampled channels
  w6_mic_info* aec_mics;      // "w6ssp.aec.mics" (null: not configured)
  w6_mic_info* aec_ref_mics;  // "w6ssp.aec.ref.mics" (null: not configured)
  bool aec_on;                // "w6ssp.aec" (1)
  float aec_shield;           // "w6ssp.aec.shield" (200): stored only
  w6_mic_info* cpus_aec;      // "w6ssp.cpus.aec" (3): processors of the echo canceller
  w6_mic_info* cpus_mat;      // "w6ssp.cpus.mat" (2,3): at least two; entry 1 pins the thread

 private:
  std::string cfgFile_;
};

// Stage 2: geometry, channel lists, model paths and the wake and sleep words.
class w6sto2 {
 public:
  explicit w6sto2(const char* cfgDir);
  ~w6sto2();
  w6sto2(const w6sto2&) = delete;
  w6sto2& operator=(const w6sto2&) = delete;

  // True when "w6ssp.aec.mics" and "w6ssp.sl.mics" are configured and every
  // microphone of sl_mics has a position; otherwise false with a log line.
  bool usable() const;
  // True when the position of channel `ch` was read whole from the file.
  bool has_pos(int ch) const { return ch >= 0 && ch < mic_num && ((mic_pos_read >> ch) & 1u) != 0; }

  std::string dnn_path;   // "vt.new.dnn" joined to the directory (empty: not configured)
  std::string pho_path;   // "vt.new.pho" joined to the directory
  int words_num;          // accepted words in `words`
  WordInfo* words;        // owned; words_num records in file order (null when none were configured)
  int mic_num;            // "w6ssp.mic.num" (16): channel slots
  float* mic_pos;         // owned; x, y, z of channel i at 3 * i (0 where not configured)
  float* mic_delay;       // owned; sampling delay of channel i in seconds
  uint64_t mic_pos_read;  // bit i: the position of channel i came from the file
  w6_mic_info* aec_mics;  // "w6ssp.aec.mics": the input's channels, interleaving order
  w6_mic_info* sl_mics;   // "w6ssp.sl.mics": localisation, beam and wake microphones;
                          // instances prune failed microphones from it in place
  bool codec;             // "w6ssp.codec" (1): Opus, else raw floats

 private:
  void ReadWords(const std::string& wordsFile, const char* cfgDir);
  std::string cfgFile_;
};

// Stage 3: geometry and channel lists of the beamformed capture channel.
class w6sto3 {
 public:
  explicit w6sto3(const char* cfgDir);
  ~w6sto3();
  w6sto3(const w6sto3&) = delete;
  w6sto3& operator=(const w6sto3&) = delete;

  // As w6sto2::usable: "w6ssp.aec.mics", "w6ssp.sl.mics" and their positions.
  bool usable() const;
  bool has_pos(int ch) const { return ch >= 0 && ch < mic_num && ((mic_pos_read >> ch) & 1u) != 0; }

  int mic_num;
  float* mic_pos;
  float* mic_delay;
  uint64_t mic_pos_read;
  bool bf_on;              // "w6ssp.android.audio.bf" (1)
  bool agc_on;             // "w6ssp.android.audio.agc" (1)
  int mid_mic;             // aec_mics entry num / 2: passed through without the beam (-1: no list)
  w6_mic_info* aec_mics;
  w6_mic_info* sl_mics;    // pruned in place by instances, as in stage 2
  w6_mic_info* out_mics;   // the single output channel 0

 private:
  std::string cfgFile_;
};

#endif

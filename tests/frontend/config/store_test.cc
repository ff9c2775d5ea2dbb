/*
 * Tests the three configuration stores, each built from a directory holding w6ssp.cfg and, for
 * words, vt.new.cfg. Each case writes entries through CfgDir, builds stores and compares their
 * fields with the file or the defaults; refused values are checked by the exact message logged
 * with the file path and key. usable() says whether the lists and positions a stage needs were
 * read, and the last case counts how stores start and stop the w6ssp and VAD components.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ext/w6ssp.h"
#include "ext/wren.h"
#include "frontend/config/w6_sto.h"
#include "tests/frontend/config/temp_dir.h"
#include "tests/support/log_capture.h"

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;

// A null list becomes {-1}, so a missing list never equals an expected one.
std::vector<int> Ids(const w6_mic_info* list) {
  return list == nullptr ? std::vector<int>{-1} : std::vector<int>(list->ids, list->ids + list->num);
}

// Compares floats by bit pattern; memcpy reads the bits without breaking aliasing rules.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

// A configuration directory written from the entries a test gives.
class CfgDir {
 public:
  // Entries go under a [w6ssp] header; vt.new.cfg is written under [system] only when words are
  // given, otherwise the file is absent.
  explicit CfgDir(const std::string& w6ssp, const std::string& words = "") {
    dir.Write("w6ssp.cfg", "[w6ssp]\n" + w6ssp);
    if (!words.empty()) dir.Write("vt.new.cfg", "[system]\n" + words);
  }
  const char* path() const { return dir.path.c_str(); }
  std::string file() const { return dir.path + "/w6ssp.cfg"; }
  TempDir dir;
};

// Eight channels: microphones 0 to 5 sit 60 degrees apart on a ring of radius 0.05, and 6 and 7
// are echo references without positions.
const char kSixPlusTwo[] =
    "w6ssp.mic.num = 8\n"
    "w6ssp.aec.mics = 0,1,2,3,4,5\n"
    "w6ssp.aec.ref.mics = 6,7\n"
    "w6ssp.sl.mics = 0,1,2,3,4,5\n"
    "w6ssp.mic.pos.0 = 0.05,0,0\nw6ssp.mic.pos.1 = 0.025,0.0433,0\nw6ssp.mic.pos.2 = -0.025,0.0433,0\n"
    "w6ssp.mic.pos.3 = -0.05,0,0\nw6ssp.mic.pos.4 = -0.025,-0.0433,0\nw6ssp.mic.pos.5 = 0.025,-0.0433,0\n";

TEST(CfgStoreTest, EmptyDirectoryGivesTheDefaults) {
  TempDir empty;
  LogCapture log;
  {
    w6sto1 s(empty.path.c_str());
    EXPECT_EQ(s.mic_num, 16);
    EXPECT_EQ(s.audio_rate, 48000);
    EXPECT_EQ(s.audio_bytes, 4);
    // Without w6ssp.rs.mics, rs_mics equals the full channel list.
    EXPECT_EQ(Ids(s.all_mics), Ids(s.rs_mics));
    EXPECT_EQ(s.rs_mics->num, 16);
    EXPECT_TRUE(s.aec_on);
    EXPECT_EQ(s.aec_shield, 200.0f);
    EXPECT_EQ(s.aec_mics, nullptr);
    EXPECT_EQ(s.aec_ref_mics, nullptr);
    EXPECT_EQ(Ids(s.cpus_aec), (std::vector<int>{3}));
    EXPECT_EQ(Ids(s.cpus_mat), (std::vector<int>{2, 3}));
    EXPECT_FALSE(s.usable());
    // An empty directory is not usable because w6ssp.aec.mics is required.
    EXPECT_TRUE(log.Contains("w6ssp.aec.mics is missing or unusable")) << log.Dump();
  }
  {
    w6sto2 s(empty.path.c_str());
    EXPECT_EQ(s.mic_num, 16);
    EXPECT_EQ(s.words_num, 0);
    EXPECT_EQ(s.words, nullptr);
    EXPECT_EQ(s.dnn_path, "");
    EXPECT_EQ(s.pho_path, "");
    EXPECT_TRUE(s.codec);
    EXPECT_EQ(s.mic_pos_read, 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.mic_delay[i], 0.0f);
    EXPECT_FALSE(s.usable());
  }
  {
    w6sto3 s(empty.path.c_str());
    EXPECT_TRUE(s.bf_on);
    EXPECT_TRUE(s.agc_on);
    EXPECT_EQ(s.mid_mic, -1);
    // Without an echo-cancelled list there is no middle microphone, so mid_mic is -1; out_mics
    // defaults to channel 0.
    EXPECT_EQ(Ids(s.out_mics), (std::vector<int>{0}));
    EXPECT_FALSE(s.usable());
  }
}

TEST(CfgStoreTest, StageOneReadsWhatTheFileSays) {
  CfgDir cfg(std::string(kSixPlusTwo) +
             "w6ssp.audio.rate = 44100\nw6ssp.audio.bytes = 3\nw6ssp.rs.mics = 0,2,4,6\nw6ssp.aec = 0\n"
             "w6ssp.aec.shield = 150.5\nw6ssp.cpus.aec = 1,2\nw6ssp.cpus.mat = 0,1,2\n");
  w6sto1 s(cfg.path());
  EXPECT_EQ(s.mic_num, 8);
  EXPECT_EQ(s.audio_rate, 44100);
  EXPECT_EQ(s.audio_bytes, 3);
  EXPECT_EQ(Ids(s.all_mics), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Ids(s.rs_mics), (std::vector<int>{0, 2, 4, 6}));
  EXPECT_FALSE(s.aec_on);
  EXPECT_EQ(s.aec_shield, 150.5f);
  EXPECT_EQ(Ids(s.aec_mics), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Ids(s.aec_ref_mics), (std::vector<int>{6, 7}));
  EXPECT_EQ(Ids(s.cpus_aec), (std::vector<int>{1, 2}));
  EXPECT_EQ(Ids(s.cpus_mat), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(s.usable());
}

TEST(CfgStoreTest, OddChannelsAreDelayedOnlyForSixAndEightSlots) {
  const uint32_t oneSampleAt96k = 0x372EC33E;
  // Six and eight channels delay every odd channel by the same amount, compared bit for bit; seven
  // and four show that other counts delay nothing. Stages two and three agree.
  for (int n : {6, 8, 7, 4}) {
    SCOPED_TRACE(n);
    CfgDir cfg("w6ssp.mic.num = " + std::to_string(n) + "\n");
    w6sto2 two(cfg.path());
    w6sto3 three(cfg.path());
    ASSERT_EQ(two.mic_num, n);
    for (int i = 0; i < n; ++i) {
      const uint32_t expected = (n == 6 || n == 8) && i % 2 == 1 ? oneSampleAt96k : 0u;
      EXPECT_EQ(Bits(two.mic_delay[i]), expected) << "channel " << i;
      EXPECT_EQ(Bits(three.mic_delay[i]), expected) << "channel " << i;
    }
  }
}

TEST(CfgStoreTest, PositionsAndListsOfStagesTwoAndThree) {
  CfgDir cfg(std::string(kSixPlusTwo) + "w6ssp.codec = 0\nw6ssp.android.audio.bf = 0\nw6ssp.android.audio.agc = 0\n");
  w6sto2 two(cfg.path());
  EXPECT_TRUE(two.usable());
  EXPECT_FALSE(two.codec);
  // Positions are x,y,z rows of three floats, so microphone 1 starts at index 3 and microphone 3
  // at 9.
  EXPECT_EQ(two.mic_pos[3 * 1 + 0], 0.025f);
  EXPECT_EQ(two.mic_pos[3 * 1 + 1], 0.0433f);
  EXPECT_EQ(two.mic_pos[3 * 3 + 0], -0.05f);
  EXPECT_TRUE(two.has_pos(5));
  EXPECT_FALSE(two.has_pos(6));  // the references have no position
  EXPECT_EQ(Ids(two.sl_mics), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  w6sto3 three(cfg.path());
  EXPECT_TRUE(three.usable());
  EXPECT_FALSE(three.bf_on);
  EXPECT_FALSE(three.agc_on);
  EXPECT_EQ(three.mid_mic, 3);
  // Both stages hold the same positions for all eight channels, byte for byte.
  EXPECT_EQ(std::memcmp(two.mic_pos, three.mic_pos, sizeof(float) * 3 * 8), 0);
}

TEST(CfgStoreTest, MiddleMicrophoneOfTheEchoCancelledList) {
  struct Case {
    const char* aecMics;
    int mid;
  } cases[] = {{"0,1,2,3,4,5", 3}, {"0,1,2,3,4", 2}, {"5", 5}, {"4,0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aecMics);
    CfgDir cfg(std::string("w6ssp.mic.num = 6\nw6ssp.aec.mics = ") + c.aecMics + "\n");
    EXPECT_EQ(w6sto3(cfg.path()).mid_mic, c.mid);
  }
}

TEST(CfgStoreTest, WordsKeepFileOrderAndSkipOtherIds) {
  CfgDir cfg("w6ssp.mic.num = 8\n",
             "vt.new.dnn = tones.nnet\nvt.new.pho = tones.phones\nvt.words.num = 3\n"
             "vt.word.0.id = 0\nvt.word.0.content = tones\nvt.word.0.pholst = lo|# mid|# hi|#\n"
             "vt.word.0.block.score.avg = 2.5\nvt.word.0.block.score.min = -0.5\n"
             "vt.word.0.sil.left.check = 1\nvt.word.0.sil.right.check = 1\nvt.word.0.classify.check = 1\n"
             "vt.word.0.classify.model.shield = 0.25\nvt.word.0.classify.model.name = cf/tones.cf\n"
             "vt.word.1.id = 7\nvt.word.1.content = skipped\n"
             "vt.word.2.id = 1\nvt.word.2.content = sleep\nvt.word.2.pholst = hi|# lo|#\n");
  w6sto2 s(cfg.path());
  const std::string dir = cfg.path();
  EXPECT_EQ(s.dnn_path, dir + "/tones.nnet");
  EXPECT_EQ(s.pho_path, dir + "/tones.phones");
  // Id 0 becomes WordType 1 and id 1 WordType 2; the entry with id 7 is skipped, so two records
  // remain. Paths in the word entries are joined to the configuration directory.
  ASSERT_EQ(s.words_num, 2);
  const WordInfo& wake = s.words[0];
  EXPECT_EQ(wake.WordType, 1);
  EXPECT_STREQ(wake.WordContent, "tones");
  EXPECT_STREQ(wake.WordContent_Phone, "lo|# mid|# hi|#");
  EXPECT_EQ(wake.BlockAvgScore, 2.5f);
  EXPECT_EQ(wake.BlockMinScore, -0.5f);
  EXPECT_EQ(wake.LeftSilCheck, 1);
  EXPECT_EQ(wake.RightSilCheck, 1);
  EXPECT_EQ(wake.CmdChangeAec, 1);
  EXPECT_EQ(wake.CmdChangeNoAec, 0);
  EXPECT_EQ(wake.ClassifyCheck, 1);
  EXPECT_EQ(wake.ClassifyNnetShield, 0.25f);
  EXPECT_STREQ(wake.ClassifyNnetPath, (dir + "/cf/tones.cf").c_str());
  const WordInfo& sleep = s.words[1];  // entry 2: the skipped entry leaves no gap
  EXPECT_EQ(sleep.WordType, 2);
  EXPECT_STREQ(sleep.WordContent, "sleep");
  EXPECT_STREQ(sleep.WordContent_Phone, "hi|# lo|#");
  // Keys missing from the sleep entry take the defaults: average 3.0, minimum -1.0, every check
  // off and no classifier path.
  EXPECT_EQ(sleep.BlockAvgScore, 3.0f);
  EXPECT_EQ(sleep.BlockMinScore, -1.0f);
  EXPECT_EQ(sleep.LeftSilCheck, 0);
  EXPECT_EQ(sleep.RightSilCheck, 0);
  EXPECT_EQ(sleep.CmdChangeAec, 0);
  EXPECT_EQ(sleep.ClassifyCheck, 0);
  // The shield default is compared by its exact bits.
  EXPECT_EQ(Bits(sleep.ClassifyNnetShield), 0xBE99999Au);
  EXPECT_STREQ(sleep.ClassifyNnetPath, "");
}

TEST(CfgStoreTest, TextsTooLongForTheRecordLeaveTheWordOut) {
  CfgDir cfg("w6ssp.mic.num = 8\n",
             "vt.words.num = 4\n"
             "vt.word.0.id = 0\nvt.word.0.content = " + std::string(256, 'c') + "\n"
             "vt.word.1.id = 0\nvt.word.1.content = " + std::string(255, 'c') + "\n"
             "vt.word.2.id = 1\nvt.word.2.content = x\nvt.word.2.classify.model.name = " + std::string(300, 'p') + "\n"
             "vt.word.3.id = 1\nvt.word.3.content = y\nvt.word.3.classify.model.name = " + std::string(1100, 'p') + "\n");
  LogCapture log;
  w6sto2 s(cfg.path());
  // A content of 256 characters is refused and 255 fits, so only entry 1 is kept; classifier names
  // of 300 and 1100 characters are refused as well.
  ASSERT_EQ(s.words_num, 1);
  EXPECT_EQ(std::strlen(s.words[0].WordContent), 255u);
  const std::string words = std::string(cfg.path()) + "/vt.new.cfg";
  for (const char* key : {"vt.word.0.content", "vt.word.2.classify.model.name", "vt.word.3.classify.model.name"}) {
    EXPECT_TRUE(log.Contains(words + ": " + key + " is too long for the word record")) << key << "\n" << log.Dump();
  }
}

TEST(CfgStoreTest, BadValuesAreRefusedWithTheirKeys) {
  struct Case {
    const char* entries;
    const char* logged;
  } cases[] = {
      {"w6ssp.mic.num = 0\n", "w6ssp.mic.num = 0 is outside 1..64; using 16"},
      {"w6ssp.mic.num = 65\n", "w6ssp.mic.num = 65 is outside 1..64; using 16"},
      {"w6ssp.mic.num = 8\nw6ssp.aec.mics = 0,1,8\n", "w6ssp.aec.mics: channel 8 is outside 0..7; list refused"},
      {"w6ssp.mic.num = 8\nw6ssp.aec.mics = 0,-1\n", "w6ssp.aec.mics: channel -1 is outside 0..7; list refused"},
      {"w6ssp.mic.num = 8\nw6ssp.sl.mics = 0,1,1\n", "w6ssp.sl.mics: channel 1 is listed twice; list refused"},
      {"w6ssp.mic.num = 8\nw6ssp.aec.ref.mics = 12\n", "w6ssp.aec.ref.mics: channel 12 is outside 0..7; list refused"},
      {"w6ssp.mic.num = 8\nw6ssp.rs.mics = 9\n", "w6ssp.rs.mics: channel 9 is outside 0..7; list refused"},
      {"w6ssp.cpus.mat = 2\n", "w6ssp.cpus.mat has 1 entries (at least 2 needed); using the default"},
      {"w6ssp.cpus.aec = 40\n", "w6ssp.cpus.aec: processor 40 is outside 0..31; using the default"},
      {"w6ssp.mic.pos.1 = 1,2\n", "w6ssp.mic.pos.1 has 2 numbers (x,y,z needed); position refused"},
      {"w6ssp.mic.pos.2 = nan,0,0\n", "w6ssp.mic.pos.2 holds a number that is not finite; position refused"},
  };
  // mic.num outside 1..64 falls back to 16; a list with any out-of-range or repeated channel is
  // refused whole; bad processor lists use the default; a bad position is not read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    CfgDir cfg(c.entries);
    LogCapture log;
    w6sto1 one(cfg.path());
    w6sto2 two(cfg.path());
    EXPECT_TRUE(log.Contains(cfg.file() + ": " + c.logged)) << log.Dump();
    // What is left is usable: the defaults of the table, lists that stay
    // inside the channel count.
    EXPECT_GE(one.mic_num, 1);
    EXPECT_LE(one.mic_num, 64);
    for (const w6_mic_info* l : {one.rs_mics, one.aec_mics, one.aec_ref_mics, two.aec_mics, two.sl_mics}) {
      for (int i = 0; l != nullptr && i < l->num; ++i) EXPECT_LT(l->ids[i], one.mic_num);
    }
    // cpus_mat keeps at least two processors in every case.
    EXPECT_GE(one.cpus_mat->num, 2);
    EXPECT_EQ(two.mic_pos_read, 0u);
  }
  // With four channels '0,7' is refused and rs_mics falls back to 0..3; '40,1' has processor 40
  // outside 0..31, so cpus_mat becomes the default {2,3}.
  CfgDir rs("w6ssp.mic.num = 4\nw6ssp.rs.mics = 0,7\nw6ssp.cpus.mat = 40,1\n");
  w6sto1 one(rs.path());
  EXPECT_EQ(Ids(one.rs_mics), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Ids(one.cpus_mat), (std::vector<int>{2, 3}));
}

TEST(CfgStoreTest, RequiredListsAndPositionsDecideUsable) {
  struct Case {
    const char* entries;
    bool usable;
    const char* logged;
  } cases[] = {
      {"w6ssp.mic.num = 2\nw6ssp.aec.mics = 0,1\nw6ssp.sl.mics = 0,1\nw6ssp.mic.pos.0 = 0,0,0\nw6ssp.mic.pos.1 = 1,0,0\n",
       true, ""},
      {"w6ssp.mic.num = 2\nw6ssp.sl.mics = 0,1\nw6ssp.mic.pos.0 = 0,0,0\nw6ssp.mic.pos.1 = 1,0,0\n", false,
       "w6ssp.aec.mics is missing or unusable"},
      {"w6ssp.mic.num = 2\nw6ssp.aec.mics = 0,1\nw6ssp.mic.pos.0 = 0,0,0\n", false,
       "w6ssp.sl.mics is missing or unusable"},
      {"w6ssp.mic.num = 2\nw6ssp.aec.mics = 0,1\nw6ssp.sl.mics = 0,1\nw6ssp.mic.pos.0 = 0,0,0\n", false,
       "w6ssp.mic.pos.1 is missing or unusable (microphone 1 of w6ssp.sl.mics)"},
      {"w6ssp.mic.num = 2\nw6ssp.aec.mics = 0,1\nw6ssp.sl.mics = 0\nw6ssp.mic.pos.0 = 0,0,0\n", true, ""},
  };
  // Stages two and three need aec.mics, sl.mics and a position for each microphone in sl.mics; the
  // last case lists only microphone 0, so pos.0 alone suffices.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    CfgDir cfg(c.entries);
    w6sto2 two(cfg.path());
    w6sto3 three(cfg.path());
    LogCapture log;
    EXPECT_EQ(two.usable(), c.usable);
    EXPECT_EQ(three.usable(), c.usable);
    if (!c.usable) {
      EXPECT_TRUE(log.Contains(cfg.file() + ": " + c.logged)) << log.Dump();
    }
  }
  // Stage one additionally needs w6ssp.aec.ref.mics.
  CfgDir noRef("w6ssp.mic.num = 2\nw6ssp.aec.mics = 0\n");
  LogCapture log;
  EXPECT_FALSE(w6sto1(noRef.path()).usable());
  EXPECT_TRUE(log.Contains(noRef.file() + ": w6ssp.aec.ref.mics is missing or unusable")) << log.Dump();
}

TEST(CfgStoreTest, DirectoryNamesOver245CharactersGiveTheDefaults) {
  TempDir base;
  // A real directory whose name is too long: its files are never read.
  const std::string dir = base.path + "/" + std::string(246 - base.path.size() - 1, 'd');
  ASSERT_EQ(dir.size(), 246u);
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/w6ssp.cfg") << "[w6ssp]\nw6ssp.mic.num = 4\n";
  std::ofstream(dir + "/vt.new.cfg") << "[system]\nvt.words.num = 1\nvt.word.0.id = 0\n";
  LogCapture log;
  w6sto2 s(dir.c_str());
  EXPECT_EQ(s.mic_num, 16);
  EXPECT_EQ(s.words_num, 0);
  EXPECT_TRUE(log.Contains("configuration directory name of 246 characters refused (at most 245)")) << log.Dump();
  const std::string fits = dir.substr(0, 245);
  std::filesystem::create_directories(fits);
  std::ofstream(fits + "/w6ssp.cfg") << "[w6ssp]\nw6ssp.mic.num = 4\n";
  EXPECT_EQ(w6sto1(fits.c_str()).mic_num, 4);
}

TEST(CfgStoreTest, WordCountIsBounded) {
  CfgDir cfg("", "vt.words.num = 2000000000\nvt.word.0.id = 0\nvt.word.0.content = a\nvt.word.63.id = 1\n"
                 "vt.word.64.id = 0\n");
  LogCapture log;
  w6sto2 s(cfg.path());
  // The count is cut to 64, so entries 0 to 63 are read: 0 and 63 have ids and become words, while
  // entry 64 lies past the limit.
  EXPECT_EQ(s.words_num, 2);
  EXPECT_TRUE(log.Contains("vt.words.num = 2000000000 is above 64; only the first 64 entries are read")) << log.Dump();
}

TEST(CfgStoreTest, StoresStartAndStopTheOutsideComponents) {
  TempDir empty;
  LogCapture log;
  {
    w6sto2 two(empty.path.c_str());
    w6sto3 three(empty.path.c_str());
    // Each call returns the count after it changes: both stores start w6ssp, so this init gives 3
    // and the exit 2, while one store starts VAD, giving 2 and 1.
    EXPECT_EQ(w6ssp_ssp_init(), 3);  // two stores and this call
    EXPECT_EQ(w6ssp_ssp_exit(), 2);
    EXPECT_EQ(VAD_SysInit(), 2);
    EXPECT_EQ(VAD_SysExit(), 1);
  }
  // Once both stores are destroyed, a further exit returns -1.
  EXPECT_EQ(w6ssp_ssp_exit(), -1);  // every store's start was matched by its stop
  EXPECT_EQ(VAD_SysExit(), -1);
  std::vector<std::string> banners;
  for (const auto& l : log.Lines())
    if (l.text.rfind("-----", 0) == 0) banners.push_back(l.text);
  EXPECT_EQ(banners, (std::vector<std::string>{"---------------------------------------------Vad initok",
                                               "---------------------------------------------w6ssp initok",
                                               "---------------------------------------------w6ssp initok"}));
  EXPECT_TRUE(log.Has("---------------------------------------------Vad initok", 4));
}

}  // namespace

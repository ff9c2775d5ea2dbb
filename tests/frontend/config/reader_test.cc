/*
 * Tests the configuration-file reader and its helpers. Files hold [section] headers and key =
 * value lines; w6_getkey returns the first match, w6_getkeylst every match in file order, and the
 * typed readers convert the text or fall back to a default when it is empty or absent. Later cases
 * cover path joining, long lines, unreadable files, token splitting, microphone lists, zero-filled
 * arrays, directory and file writing, time stamps, log-domain addition and thread affinity.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/config/w6_config.h"
#include "tests/frontend/config/temp_dir.h"
#include "tests/support/log_capture.h"

namespace {

using testing_support::LogCapture;
using testing_support::TempDir;

std::vector<int> Ids(const w6_mic_info* list) { return std::vector<int>(list->ids, list->ids + list->num); }

// Owns a list made by the functions under test.
struct MicList {
  // Releases the list through w6_free_micinfo at scope end, even when an ASSERT leaves the test
  // early.
  explicit MicList(w6_mic_info* l) : list(l) {}
  ~MicList() { w6_free_micinfo(list); }
  w6_mic_info* list;
};

// One file that shows every rule of the format at once.
const char kFormatFile[] =
    "w6ssp.mic.num = 99\n"                  // before any header: never found
    "[W6SSP]\n"
    "W6SSP.Mic.Num = 6\n"
    "dup = first\n"
    "#a = 1\n"                              // no comment character: key "#a"
    "spaced = 1 2\tremark\n"
    "tabbed =\t7\n"
    "empty =\n"
    "blanks = \t \n"
    "eq = a=b\n"
    " = no key\n"
    "text without an equals sign\n"
    " [other]\n"                            // a blank first: no header
    "still = here\n"
    "dup = second\n"
    "[other]\n"
    "dup = other\n"
    "[w6ssp] \n"                            // a blank after the header closes
    "hidden = 1\n"
    "[w6ssp]\r\n"
    "crlf = 5\r\n"
    "dup = third\r\n";

class CfgReaderTest : public ::testing::Test {
 protected:
  std::string Key(const char* key, const char* section = "w6ssp") {
    return w6_getkey(file.c_str(), section, key);
  }
  TempDir dir;
  // Must stay declared after dir: members are built in declaration order, so dir exists before
  // Write is called.
  std::string file = dir.Write("w6ssp.cfg", kFormatFile);
};

TEST_F(CfgReaderTest, FormatRules) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"w6ssp", "w6ssp.mic.num", "6"},  // keys and sections without regard to case
      {"W6SSP", "W6SSP.MIC.NUM", "6"},
      {"w6ssp", "dup", "first"},        // the first of several
      {"other", "dup", "other"},
      {"w6ssp", "#a", "1"},
      {"w6ssp", "spaced", "1 2"},       // inner blank kept, remark after the tab dropped
      {"w6ssp", "tabbed", "7"},
      {"w6ssp", "empty", ""},
      {"w6ssp", "blanks", ""},
      {"w6ssp", "eq", "a=b"},
      {"w6ssp", "", ""},                // an empty key matches nothing
      {"w6ssp", "still", "here"},
      {"w6ssp", "hidden", ""},
      {"w6ssp", "crlf", "5"},
      {"nosuch", "dup", ""},
  };
  // Traced on kFormatFile: 'still' is in w6ssp because ' [other]' begins with a blank and is no
  // header; 'hidden' is absent because '[w6ssp] ' ends the section; 'crlf' reads 5 because the
  // carriage returns are stripped.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.section + "] " + c.key);
    EXPECT_EQ(Key(c.key, c.section), c.value);
  }
}

TEST_F(CfgReaderTest, ListReadsEveryBlockOfTheSectionInFileOrder) {
  // The three w6ssp values come from the first block, the lines after the non-header ' [other]',
  // and the block opened by '[w6ssp]\r'.
  EXPECT_EQ(w6_getkeylst(file.c_str(), "w6ssp", "dup"), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(w6_getkeylst(file.c_str(), "other", "dup"), (std::vector<std::string>{"other"}));
  EXPECT_TRUE(w6_getkeylst(file.c_str(), "w6ssp", "absent").empty());
}

TEST(CfgTypedTest, NumbersBooleansAndDefaults) {
  TempDir dir;
  const std::string f = dir.Write("t.cfg",
                                  "[s]\n"
                                  "hex = 0x10\nlead = 12abc\nword = true\ntwo = 2\nminus = -1\nzero = 0\n"
                                  "big = 99999999999\nsmall = -99999999999\nempty =\n"
                                  "half = 2.5\nhuge = 1e40\nneg = -1e40\n");
  const char* p = f.c_str();
  struct IntCase {
    const char* key;
    int value;
  } ints[] = {{"hex", 0}, {"lead", 12}, {"word", 0}, {"minus", -1}, {"big", INT_MAX}, {"small", INT_MIN},
              {"empty", 42}, {"absent", 42}};
  // Only leading decimal digits count: '0x10' gives 0, '12abc' gives 12, 'true' gives 0; values
  // past the int range clamp to INT_MAX or INT_MIN, and empty or missing gives 42.
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(w6_getkey_int(p, "s", c.key, 42), c.value);
  }
  struct BoolCase {
    const char* key;
    bool value;
  } bools[] = {{"word", false}, {"two", true}, {"minus", false}, {"zero", false}, {"lead", true},
               {"empty", true}, {"absent", true}};
  // True only when the text reads as an integer above zero, so 'true' and '-1' are false; empty or
  // missing gives the default.
  for (const BoolCase& c : bools) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(w6_getkey_bool(p, "s", c.key, true), c.value);
  }
  EXPECT_FALSE(w6_getkey_bool(p, "s", "absent", false));
  EXPECT_EQ(w6_getkey_float(p, "s", "half", -1.0f), 2.5f);
  // Text with no number reads as 0, an empty value gives the default, and magnitudes past float
  // range become plus or minus HUGE_VALF.
  EXPECT_EQ(w6_getkey_float(p, "s", "word", -1.0f), 0.0f);
  EXPECT_EQ(w6_getkey_float(p, "s", "empty", -0.3f), -0.3f);
  EXPECT_EQ(w6_getkey_float(p, "s", "huge", 0.0f), HUGE_VALF);
  EXPECT_EQ(w6_getkey_float(p, "s", "neg", 0.0f), -HUGE_VALF);
}

TEST(CfgPathTest, ValuesAreAlwaysRelativeToTheBase) {
  TempDir dir;
  const std::string longValue(1100, 'm');
  const std::string f =
      dir.Write("t.cfg", "[s]\nmodel = models/a.bin\nabs = /x.bin\nempty =\nlong = " + longValue + "\n");
  // The value is joined to the base with a slash even when it starts with one, so '/x.bin' becomes
  // '/etc/cfg//x.bin'.
  EXPECT_EQ(w6_getkey_path("/etc/cfg", f.c_str(), "s", "model"), "/etc/cfg/models/a.bin");
  EXPECT_EQ(w6_getkey_path("/etc/cfg", f.c_str(), "s", "abs"), "/etc/cfg//x.bin");
  EXPECT_EQ(w6_getkey_path("/etc/cfg", f.c_str(), "s", "empty"), "");
  EXPECT_EQ(w6_getkey_path("/etc/cfg", f.c_str(), "s", "absent"), "");
  // A joined path beyond the path buffers is refused, never cut.
  LogCapture log;
  EXPECT_EQ(w6_getkey_path("/etc/cfg", f.c_str(), "s", "long"), "");
  // The refusal is logged with the file path and the key, so it can be found by exact text.
  EXPECT_TRUE(log.Contains(f + ": value of long refused")) << log.Dump();
}

TEST(CfgLineTest, LongLinesArriveInPiecesOf10239Characters) {
  TempDir dir;
  const std::string filler(10239, 'x');
  // 'long = ' is 7 characters, so with this value the line fills one 10239-character piece
  // exactly; 'tail = cut' then starts the next piece and is read as an entry of its own.
  const std::string value(10239 - 7, 'y');
  const std::string f = dir.Write("t.cfg", "[s]\n" + filler + "piece = yes\n" +  // second piece is an entry
                                               "long = " + value + "tail = cut\n" + filler + "[other]\nafter = 1\n");
  EXPECT_EQ(w6_getkey(f.c_str(), "s", "piece"), "yes");
  EXPECT_EQ(w6_getkey(f.c_str(), "s", "long"), value);
  EXPECT_EQ(w6_getkey(f.c_str(), "s", "tail"), "cut");
  // A piece that starts with "[" is a header: the section is closed.
  EXPECT_EQ(w6_getkey(f.c_str(), "s", "after"), "");
}

TEST(CfgLineTest, UnreadableFilesMakeEveryKeyAbsent) {
  TempDir dir;
  std::string garbage;
  // A fixed-seed linear congruential sequence gives the same noise on every run.
  unsigned state = 7;
  for (int i = 0; i < 50000; ++i) {
    state = state * 1103515245u + 12345u;
    garbage.push_back(static_cast<char>(state >> 23));
  }
  // Appending a char pointer stops at the embedded '\0', so the file ends with a bare 'key' line
  // that has no equals sign.
  garbage += "\n[s]\nkey\0 = 1\n";
  // A device in the file's place would never end: only regular files are read.
  const std::string paths[] = {dir.Write("empty.cfg", ""), dir.Write("garbage.cfg", garbage), dir.path,
                               dir.path + "/missing.cfg", "/dev/zero"};
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_EQ(w6_getkey(p.c_str(), "s", "key"), "");
    EXPECT_TRUE(w6_getkeylst(p.c_str(), "s", "key").empty());
    // Each reader returns its absent result: empty text, empty list, the default or null.
    EXPECT_EQ(w6_getkey_int(p.c_str(), "s", "key", 5), 5);
    EXPECT_EQ(w6_getmicinfo(p.c_str(), "s", "key"), nullptr);
  }
}

TEST(CfgSplitTest, EmptyTokensAreDropped) {
  struct Case {
    const char* text;
    const char* delims;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a,,b,", ",", {"a", "b"}},
      {",,,", ",", {}},
      {"", ",", {}},
      {",a", ",", {"a"}},
      {"a b;;c", " ;", {"a", "b", "c"}},
      {" 1, 2 ", ",", {" 1", " 2 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Every delimiter character splits, delimiter runs and ends yield no empty tokens, and blanks
    // are kept, so ' 1, 2 ' gives ' 1' and ' 2 '.
    EXPECT_EQ(w6_strsplit(c.text, c.delims), c.tokens);
  }
}

TEST(CfgMicListTest, ReadFromTheFile) {
  TempDir dir;
  const std::string f =
      dir.Write("t.cfg", "[s]\nlist = 0,1,,2, 3\ncomma = ,\nreal = 2.9,x,-1.5\nhuge = 1e20,-1e20,nan\n");
  MicList list(w6_getmicinfo(f.c_str(), "s", "list"));
  ASSERT_NE(list.list, nullptr);
  // The empty token between the commas is dropped and ' 3' reads as 3; a value of delimiters only
  // gives no list.
  EXPECT_EQ(Ids(list.list), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(w6_getmicinfo(f.c_str(), "s", "comma"), nullptr);
  EXPECT_EQ(w6_getmicinfo(f.c_str(), "s", "absent"), nullptr);
  MicList real(w6_getmicinfo(f.c_str(), "s", "real"));
  ASSERT_NE(real.list, nullptr);
  EXPECT_EQ(Ids(real.list), (std::vector<int>{2, 0, -1}));  // truncated toward zero
  // Beyond the int range: the nearest bound (NaN the lowest), never undefined.
  MicList huge(w6_getmicinfo(f.c_str(), "s", "huge"));
  ASSERT_NE(huge.list, nullptr);
  EXPECT_EQ(Ids(huge.list), (std::vector<int>{INT_MAX, INT_MIN, INT_MIN}));
}

TEST(CfgMicListTest, DefaultCopyAndFree) {
  w6_mic_info* d = w6_getdefaultmicinfo(4);
  EXPECT_EQ(Ids(d), (std::vector<int>{0, 1, 2, 3}));
  w6_mic_info* c = w6_copymicinfo(d);
  EXPECT_NE(c->ids, d->ids);
  d->ids[0] = 9;
  EXPECT_EQ(Ids(c), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(w6_free_micinfo(d), 0);
  // Freeing sets the caller's pointer to null, so the second free below receives null.
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(w6_free_micinfo(d), 0);  // null accepted
  w6_free_micinfo(c);
  w6_mic_info* none = w6_getdefaultmicinfo(0);
  EXPECT_EQ(none->num, 0);
  EXPECT_EQ(none->ids, nullptr);
  w6_mic_info* copy = w6_copymicinfo(none);
  EXPECT_EQ(copy->num, 0);
  w6_free_micinfo(none);
  w6_free_micinfo(copy);
}

TEST(CfgMicListTest, FixErrMixRemovesFailedEntriesInPlace) {
  struct Case {
    std::vector<int> list;
    std::vector<int> failed;  // empty: no failed list at all
    std::vector<int> kept;
    int result;
  } cases[] = {
      {{0, 1, 2, 3}, {1, 3}, {0, 2}, 1},
      {{0, 1, 2, 3}, {7}, {0, 1, 2, 3}, 0},
      {{0, 1, 2, 3}, {}, {0, 1, 2, 3}, 0},
      {{4, 1, 1, 2}, {1}, {4, 2}, 1},
      {{0, 1}, {1, 0}, {}, 1},
  };
  // Every occurrence of a failed id goes and the rest keep their order; 1 means something was
  // removed. {4,1,1,2} minus {1} drops both 1s, leaving {4,2}.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list) + " minus " + ::testing::PrintToString(c.failed));
    std::vector<int> ids = c.list, failedIds = c.failed;
    // The lists borrow the vectors' storage; the call prunes within it and the vectors still free
    // it.
    w6_mic_info list{static_cast<int32_t>(ids.size()), ids.data()};
    w6_mic_info failed{static_cast<int32_t>(failedIds.size()), failedIds.data()};
    EXPECT_EQ(w6_fixerrmix(&list, c.failed.empty() ? nullptr : &failed), c.result);
    EXPECT_EQ(list.ids, ids.data());  // pruned in place, not reallocated
    EXPECT_EQ(Ids(&list), c.kept);
  }
}

TEST(CfgArrayTest, ZeroFilledBlocks) {
  EXPECT_EQ(w6_new_ar1(4, 0), nullptr);
  EXPECT_EQ(w6_new_ar1(4, -1), nullptr);
  EXPECT_EQ(w6_new_ar2(4, 0, 5), nullptr);
  EXPECT_EQ(w6_new_ar2(4, 5, 0), nullptr);
  // The first argument is the element size: 4 by 6 gives 24 zeroed bytes; a count of zero or below
  // gives null.
  unsigned char* a = static_cast<unsigned char*>(w6_new_ar1(4, 6));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(a[i], 0);
  std::free(a);
  void** t = w6_new_ar2(4, 3, 5);
  ASSERT_NE(t, nullptr);
  char* block = static_cast<char*>(t[0]);
  // Three rows of five 4-byte elements share one zeroed 60-byte block, each row 20 bytes past the
  // one before; w6_free_ar2 also takes null.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<char*>(t[i]), block + 20 * i);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(block[i], 0);
  w6_free_ar2(t);
  w6_free_ar2(nullptr);
}

TEST(CfgArrayTest, SizesBeyondMemoryAreRefusedOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(w6_new_ar2(INT_MAX, INT_MAX, INT_MAX), nullptr);
  // INT_MAX cubed cannot be allocated; the message on standard output must match exactly, CRLF
  // included.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error in w6_new_ Memory\r\n");
}

TEST(CfgFileTest, MkdirMakesEveryParent) {
  TempDir dir;
  const std::string deep = dir.path + "/a/b/c";
  EXPECT_EQ(w6_mkdir(deep.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(w6_mkdir(deep.c_str()), 0);  // exists already: fine
  LogCapture log;
  const std::string tooLong = dir.path + "/" + std::string(520, 'd');
  // A path too long for the buffer also returns 0, but creates nothing and logs the refusal.
  EXPECT_EQ(w6_mkdir(tooLong.c_str()), 0);
  EXPECT_NE(stat(tooLong.c_str(), &st), 0);
  EXPECT_TRUE(log.Contains("w6_mkdir: path of")) << log.Dump();
}

TEST(CfgFileTest, StorefileTruncatesAndIgnoresUnwritablePaths) {
  TempDir dir;
  const std::string f = dir.Write("dump.bin", "old contents that are longer");
  const char data[] = {'a', '\0', 'b'};
  EXPECT_EQ(w6_storefile(f.c_str(), data, 3), 0);
  std::ifstream in(f, std::ios::binary);
  const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // All three bytes, the NUL included, come back and the longer old contents are gone.
  EXPECT_EQ(back, std::string(data, 3));
  const std::string nowhere = dir.path + "/no/such/dir/x.bin";
  EXPECT_EQ(w6_storefile(nowhere.c_str(), data, 3), 0);
  struct stat st;
  EXPECT_NE(stat(nowhere.c_str(), &st), 0);
}

// The stamp's counter, or -1 when the stamp is not "YYYY-MM-DD_hh-mm-ss_N".
long long StampCounter(const std::string& stamp) {
  const char form[] = "0000-00-00_00-00-00_";
  if (stamp.size() <= sizeof(form) - 1) return -1;
  // A '0' in the form accepts any digit and every other character must match itself; the stamp
  // must be longer than the form, so the counter has at least one digit.
  for (size_t i = 0; i + 1 < sizeof(form); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (form[i] == '0' ? !digit : stamp[i] != form[i]) return -1;
  }
  const std::string tail = stamp.substr(sizeof(form) - 1);
  if (tail.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(tail);
}

TEST(CfgTimeStampTest, CounterMakesStampsOfOneSecondDiffer) {
  const std::string a = w6_getdatatime(), b = w6_getdatatime();
  ASSERT_GE(StampCounter(a), 0) << a;
  ASSERT_GE(StampCounter(b), 0) << b;
  // The counter grows by exactly one per call, so stamps taken within one second still differ.
  EXPECT_EQ(StampCounter(b), StampCounter(a) + 1);
}

TEST(CfgLogAddTest, MatchesTheEnginesContract) {
  EXPECT_EQ(w6_logadd(0.0f, -25.0f), 0.0f);  // difference below -20
  EXPECT_EQ(w6_logadd(0.0f, 0.0f), static_cast<float>(std::log(2.0)));
  EXPECT_EQ(w6_logadd(-6e9f, -7e9f), -1.0e10f);  // the floor of log 0
  EXPECT_EQ(w6_logadd(1.0f, 2.0f), w6_logadd(2.0f, 1.0f));
  EXPECT_NEAR(w6_logadd(1.0f, 2.0f), std::log(std::exp(1.0) + std::exp(2.0)), 1e-6);
}

TEST(CfgAffinityTest, PinsTheCallingThreadOnly) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  int target = -1;
  // The lowest allowed processor below 32 is chosen, so the test fits whatever mask the process
  // was given.
  for (int k = 0; k < 32 && target < 0; ++k)
    if (CPU_ISSET(k, &before)) target = k;
  if (target < 0) GTEST_SKIP() << "no processor below 32 is allowed here";
  cpu_set_t inThread;
  CPU_ZERO(&inThread);
  std::thread([&] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(target, &mask);
    setCurrentThreadAffinityMask(mask);
    // With 0, sched_getaffinity reads the calling thread, here the new one; the main thread's mask
    // is compared afterwards.
    sched_getaffinity(0, sizeof(inThread), &inThread);
  }).join();
  EXPECT_EQ(CPU_COUNT(&inThread), 1);
  EXPECT_TRUE(CPU_ISSET(target, &inThread));
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof(after), &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

}  // namespace

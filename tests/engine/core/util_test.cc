/*
 * Tests the engine's utility routines against fixed expectations: gcd and lcm, float log-add, the
 * lrand48-based uniform and Gaussian draws, reading and cutting text lines, splitting strings and
 * file names, directory creation and listing, the date-time counter and the dump writers. The
 * filesystem tests work under gtest's temp directory. The random tests reseed the shared lrand48
 * generator with srand48, so the draws of z_randuniform and z_randgauss can be replayed one step
 * at a time.
 */
#include "engine/core/util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/core/files.h"
#include "engine/core/text.h"
#include "tests/support/log_capture.h"

namespace __kestrel4__ {
namespace {

// Appending the process id keeps concurrent runs of the test binary from sharing a file.
std::string TempPath(const char* name) {
  return std::string(::testing::TempDir()) + "/" + name + "_" + std::to_string(getpid());
}

TEST(UtilTest, GcdAndLcm) {
  EXPECT_EQ(z_gcd(12, 18), 6);
  EXPECT_EQ(z_gcd(-12, 18), 6);
  EXPECT_EQ(z_gcd(18, 12), 6);
  EXPECT_EQ(z_gcd(7, 1), 1);
  EXPECT_EQ(z_lcm(4, 6), 12);
  EXPECT_EQ(z_lcm(16000, 48000), 48000);
}

TEST(UtilTest, LogAdd) {
  // With a gap of 25 the smaller argument leaves no trace in the float result, so the larger one
  // comes back exactly, whichever order they are passed in.
  EXPECT_EQ(z_log_add(0.0f, -25.0f), 0.0f);
  EXPECT_EQ(z_log_add(-25.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(z_log_add(0.0f, 0.0f), std::log(2.0f));
  // Both arguments far below zero give exactly -1.0e10f rather than either argument.
  EXPECT_EQ(z_log_add(-6e9f, -7e9f), -1.0e10f);
  // The logarithm is rounded to float before a float addition; adding it
  // to the larger argument in double and rounding once gives other bits.
  struct Case {
    float a, b, sum;
  } cases[] = {
      {0x1.02752p+1f, 0x1.921ep-4f, 0x1.13f3b8p+1f},
      {-0x1.902d8p+1f, -0x1.d87fp+0f, -0x1.99bb54p+0f},
      {0x1.955ae8p+3f, 0x1.d7047p+3f, 0x1.dae2a8p+3f},
  };
  // Each case runs in both argument orders, so the result must not depend on which argument is
  // larger.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(z_log_add(c.a, c.b), c.sum);
    EXPECT_EQ(z_log_add(c.b, c.a), c.sum);
  }
}

TEST(UtilTest, RandomDrawsStayInRange) {
  for (int i = 0; i < 1000; ++i) {
    float u = z_randuniform();
    EXPECT_GT(u, 0.0f);
    EXPECT_LT(u, 1.0f);
  }
  // For 20000 draws the standard error of the mean is about 1/sqrt(20000) ≈ 0.007, so the 0.05
  // tolerance is roughly seven standard errors wide.
  double sum = 0, sum2 = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    double g = z_randgauss();
    sum += g;
    sum2 += g * g;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.05);
  EXPECT_NEAR(sum2 / n, 1.0, 0.05);

  // Box-Muller takes the radius from the first draw and the angle from the
  // second; the square root in float, the product in double.
  srand48(2024);
  // lrand48 gives values in [0, 2^31). Adding 1 and dividing by 2^31 + 1 = 2147483649 lands
  // strictly inside (0, 1), which matches the open range checked above and keeps logf(u1) finite.
  double d1 = (lrand48() + 1.0) / 2147483649.0;
  double d2 = (lrand48() + 1.0) / 2147483649.0;
  float u1 = static_cast<float>(d1), u2 = static_cast<float>(d2);
  float radius = sqrtf(-2.0f * logf(u1));
  float expected = static_cast<float>(radius * std::cos(2.0 * M_PI * u2));
  // Reseeding before each replay makes the library calls use the same two draws as the computation
  // above.
  srand48(2024);
  EXPECT_EQ(z_randuniform(), u1);
  EXPECT_EQ(z_randuniform(), u2);
  srand48(2024);
  EXPECT_EQ(z_randgauss(), expected);
}

TEST(UtilTest, FileContentListCutsAndTrims) {
  std::string path = TempPath("lines.txt");
  {
    std::ofstream f(path, std::ios::binary);
    // Trailing blanks and "\r\n" are trimmed, the empty line and the blank-only line are dropped,
    // and the leading tab stays, leaving three lines.
    f << "a  \n\n\tb\r\n   \nlast";
  }
  std::vector<std::string> lines = GetFileContentLst(path.c_str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "\tb");
  EXPECT_EQ(lines[2], "last");
  std::remove(path.c_str());

  testing_support::LogCapture log;
  EXPECT_TRUE(GetFileContentLst("/nonexistent/table.txt").empty());
  // The missing file gives an empty list, and the captured log must hold the load failure; Dump
  // prints the capture when it does not.
  EXPECT_TRUE(log.Has("Failed to load file /nonexistent/table.txt", 6)) << log.Dump();
}

// The one cutting rule for text lines and for paths handed in by callers.
TEST(UtilTest, LineTextEndsAtTheFirstRunAndLosesTrailingBlanks) {
  const struct {
    const char* text;
    const char* kept;
    bool hasText;
  } cases[] = {
      {"a.wav", "a.wav", true},
      {"a.wav  \r\n", "a.wav", true},
      {"\t\ta b\tc", "\t\ta b", true},  // leading tabs stay; the run ends at the tab
      {"\r\n", "\r\n", false},
      {"   \n", "", true},  // blanks are text, then trimmed away
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    // hasText starts opposite to the expected value, so each check proves that the call wrote it.
    bool hasText = !c.hasText;
    const size_t n = z_line_text_len(c.text, std::strlen(c.text), &hasText);
    EXPECT_EQ(std::string(c.text, n), c.kept);
    EXPECT_EQ(hasText, c.hasText);
  }
}

TEST(UtilTest, LongLinesArriveInPieces) {
  std::string path = TempPath("long.txt");
  {
    std::ofstream f(path, std::ios::binary);
    // 6000 characters come back as pieces of 5119 and 881, which add up to 6000, with no character
    // lost at the cut.
    f << std::string(6000, 'x') << "\n";
  }
  std::vector<std::string> lines = GetFileContentLst(path.c_str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 5119u);
  EXPECT_EQ(lines[1].size(), 881u);
  std::remove(path.c_str());
}

TEST(UtilTest, SplitAndNames) {
  // Every character of the second argument separates fields, and empty fields are dropped.
  EXPECT_EQ(z_str_split(",1,,2,", ","), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(z_str_split("a b\tc", " \t"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(z_str_split(",,,", ",").empty());
  // Only a forward slash ends the directory part, so the backslash stays in the name.
  EXPECT_EQ(GetFileName("dir\\sub/x.wav"), "sub/x.wav");
  EXPECT_EQ(GetFileName("dir/x.wav"), "x.wav");
  EXPECT_EQ(GetFileName("x.wav"), "x.wav");
  EXPECT_TRUE(CheckID("RIFFxxxx", 'R', 'I', 'F', 'F'));
  EXPECT_FALSE(CheckID("RIFXxxxx", 'R', 'I', 'F', 'F'));
}

TEST(UtilTest, DirectoriesAndFileLists) {
  std::string dir = TempPath("tree") + "/a/b";
  // One call creates the nested path a/b.
  EXPECT_EQ(z_mkdir(dir.c_str()), 0);
  for (const char* name : {"one.WAV", "two.wav", "three.pcm", "noext"}) {
    std::ofstream((dir + "/" + name).c_str()) << "x";
  }
  // Neither this directory nor three.pcm and noext may be listed. The match ignores case, since
  // one.WAV is kept. The list is sorted because its order is not fixed.
  z_mkdir((dir + "/sub.wav").c_str());  // a directory with the extension
  std::vector<std::string> files = z_getfilelist(dir.c_str(), "wav");
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], dir + "/one.WAV");
  EXPECT_EQ(files[1], dir + "/two.wav");
  EXPECT_TRUE(z_getfilelist((dir + "/missing").c_str(), "wav").empty());
}

TEST(UtilTest, DateTimeCounterAdvances) {
  std::string a = z_getdatatime();
  std::string b = z_getdatatime();
  size_t ua = a.rfind('_'), ub = b.rfind('_');
  ASSERT_NE(ua, std::string::npos);
  // Consecutive calls end in a counter one higher than before, after a prefix as wide as the
  // sample.
  EXPECT_EQ(std::stoi(b.substr(ub + 1)), std::stoi(a.substr(ua + 1)) + 1);
  EXPECT_EQ(a.size(), std::string("2026-12-11_10-00-00_").size() + a.substr(ua + 1).size());
}

TEST(UtilTest, DumpWriters) {
  std::string dir = TempPath("dump");
  z_mkdir(dir.c_str());
  float values[3] = {1.5f, -2.0f, 0.25f};
  EXPECT_EQ(z_storedata_vec2(dir.c_str(), 7, values, 3), 0);
  std::ifstream f(dir + "/7.dat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The text dump goes to <dir>/<index>.dat, one value per line with six decimals.
  EXPECT_EQ(text, " 1.500000\n -2.000000\n 0.250000\n");
  std::string bin = dir + "/v.bin";
  EXPECT_EQ(z_storedata_vec(bin.c_str(), values, 3), 0);
  std::ifstream g(bin, std::ios::binary | std::ios::ate);
  // Three floats of 4 bytes each give 12 raw bytes.
  EXPECT_EQ(static_cast<int>(g.tellg()), 12);
  float* rows[2] = {values, values + 1};
  // The rows overlap, {1.5, -2} and {-2, 0.25}. Reading five floats yields only 16 bytes, so
  // exactly four were written.
  EXPECT_EQ(z_storedata_mat((dir + "/m.bin").c_str(), rows, 2, 2), 0);
  std::ifstream m(dir + "/m.bin", std::ios::binary);
  float back[5] = {};
  m.read(reinterpret_cast<char*>(back), sizeof(back));
  EXPECT_EQ(m.gcount(), 16);  // row after row, no header
  EXPECT_EQ(back[0], 1.5f);
  EXPECT_EQ(back[1], -2.0f);
  EXPECT_EQ(back[2], -2.0f);
  EXPECT_EQ(back[3], 0.25f);
  // A path that cannot be opened still returns 0.
  EXPECT_EQ(z_storedata_vec("/nonexistent/dir/v.bin", values, 3), 0);  // skipped, still 0
}

}  // namespace
}  // namespace __kestrel4__

// Runs the kestrel-words program: the phone list of a text through
// espeak-ng, with block marks, checked against the spoken example's table
// and read back by the engine's phone-list parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/vt/pho_table.h"
#include "fixtures/pho_builder.h"
#include "tests/support/tool_run.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;

const std::string kTable = std::string(KESTREL_SPOKEN_DIR) + "/spoken.phones";

// The phone list after "TEXT = " of the tool's one output line.
std::string Phones(const ToolRun& r) {
  const size_t eq = r.out.find(" = ");
  return eq == std::string::npos ? "" : r.out.substr(eq + 3, r.out.size() - eq - 4);
}

TEST(KestrelWords, WakePhraseInTheTableNotationWithBlocks) {
  const ToolRun r = RunTool(KESTREL_WORDS_BIN, {"--table", kTable, "hey kestrel"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing_support::CountLines(r.out), 1);
  EXPECT_EQ(r.out.rfind("hey kestrel = ", 0), 0u) << r.out;
  // h eI k E s t r @L in a few blocks, the last phone closing the last one.
  const std::string phones = Phones(r);
  EXPECT_EQ(phones.substr(phones.size() - 2), "|#") << phones;
  std::string bare;
  for (size_t i = 0; i < phones.size(); ++i)
    if (phones.compare(i, 2, "|#") == 0) ++i;
    else bare += phones[i];
  EXPECT_EQ(bare, "h eI k E s t r @L");

  // The engine's parser makes one position per phone and a block per mark.
  __kestrel4__::ZPhoTable table;
  ASSERT_EQ(table.LoadNewTable(kTable.c_str()), 0);
  std::vector<__kestrel4__::ZPhoBatch*> batches = table.ParseWordMonoPhoLst(phones.c_str(), true);
  ASSERT_EQ(batches.size(), 8u);
  int blocks = 0;
  for (__kestrel4__::ZPhoBatch* b : batches) {
    EXPECT_GT(b->nNum, 0);
    blocks += (b->nFlag & __kestrel4__::ZPhoBatch::kBlockEnd) != 0;
    delete b;
  }
  EXPECT_GE(blocks, 2);
  EXPECT_LE(blocks, 6);
}

TEST(KestrelWords, BlockLengthSetsTheNumberOfBlocks) {
  auto marks = [](const std::string& ms) {
    const std::string p = Phones(RunTool(KESTREL_WORDS_BIN, {"--block-ms", ms, "good morning everybody"}));
    int n = 0;
    for (size_t i = p.find("|#"); i != std::string::npos; i = p.find("|#", i + 1)) ++n;
    return n;
  };
  const int fine = marks("40"), coarse = marks("200");
  EXPECT_GT(fine, coarse);
  EXPECT_GE(coarse, 1);
}

TEST(KestrelWords, RefusesWhatTheEngineCouldNotUse) {
  // A table of tones has none of the phones.
  const std::string tones = testing_support::ToolTempPath("kw_tones.phones");
  kestrel_fixtures::PhoTableBuilder b({"sil", "lo", "mid", "hi"});
  ASSERT_TRUE(b.ContextFree().Write(tones));
  const ToolRun missing = RunTool(KESTREL_WORDS_BIN, {"--table", tones, "hey kestrel"});
  std::remove(tones.c_str());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.ErrLines(), 1);
  EXPECT_NE(missing.err.find("has no phone h"), std::string::npos) << missing.err;

  EXPECT_EQ(RunTool(KESTREL_WORDS_BIN, {"--voice", "no-such-voice", "hello"}).status, 1);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"a=b"}, {"one", "two"}, {"--block-ms", "5", "hello"}, {"--block-ms"}, {"--bogus", "hello"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(RunTool(KESTREL_WORDS_BIN, args).status, 2);
  }
}

}  // namespace

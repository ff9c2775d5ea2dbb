// kestrel-phones: works with the phone tables of the wake-word engine.
//   convert PHONES MODELS TRIPHONES OUT   old three-file table -> binary table
//   info TABLE                            counts and phone names
//   graph TABLE "PHONE LIST" [--type N]   the state graph a word's phones yield
// The engine's log lines are silenced unless KESTREL_LOG is set; a failure is
// reported as one line on standard error and a non-zero exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/vt/pho_table.h"
#include "engine/vt/word.h"
#include "include/kestrel.h"

using namespace __kestrel4__;

namespace {

// The help text; main prints it for --help or -h anywhere on the command line.
const char kUsage[] =
    "usage: kestrel-phones COMMAND ARGS\n"
    "\n"
    "Phone tables of the wake-word engine.\n"
    "\n"
    "  convert PHONES MODELS TRIPHONES OUT\n"
    "      Reads the older text table (phone list, model list with three state ids\n"
    "      per model, triphone list with the tied model of each triphone) and\n"
    "      writes it as the binary table OUT that the engine loads. Phone names\n"
    "      are renamed as the engine has always stored them: a tone letter a, b, c\n"
    "      or d at the end of a name, or before a suffix _B, _E or _S, becomes the\n"
    "      digit 1, 2, 3 or 4 (ab -> a2, xc_B -> x3_B; xa_I and sil stay). The\n"
    "      same renaming applies to the phones of the triphone names, so a\n"
    "      triphone may use either spelling; words must use the new names. Model\n"
    "      names are kept as written. A file that cannot be read, two phones that\n"
    "      end up with one name, or a malformed model line fail (exit 1); the\n"
    "      renamed phones and the triphones naming unknown phones (skipped) are\n"
    "      noted.\n"
    "  info TABLE\n"
    "      Prints the counts of a binary table and its phone names.\n"
    "  graph TABLE \"PHONE LIST\" [--type N]\n"
    "      Prints the state graph that a word's phone list yields against TABLE:\n"
    "      positions (counted from 1) with their alternatives, and every state\n"
    "      (indexed from 0) with its network output ids (numbered from 1), flags\n"
    "      and predecessors. The list is plain phones (\"a b|c|#\": blanks\n"
    "      separate positions, '|' alternatives, '#' closes a block) or, when it\n"
    "      holds a '+', explicit triphones (\"sil-a+b;a-b+sil|#\"). --type N is the\n"
    "      word type (default 1); the last phone of a type-2 word must be followed\n"
    "      by sil, of other types by any phone. Exits 1 when the engine would\n"
    "      refuse the word.\n"
    "\n"
    "Exit status: 0 on success, 1 when an input is bad or processing failed, 2\n"
    "for a usage error; an error is one line on standard error naming the file\n"
    "and the reason. Set KESTREL_LOG to a file (or empty for standard error) to\n"
    "see the engine's log lines.\n";

// Reports an input or processing failure as one prefixed line on standard error and yields exit
// status 1.
int Fail(const std::string& why) {
  std::fprintf(stderr, "kestrel-phones: %s\n", why.c_str());
  return 1;
}

// Adds the pointer to --help to every usage message and yields exit status 2.
int Usage(const std::string& why) {
  std::fprintf(stderr, "kestrel-phones: %s (see kestrel-phones --help)\n", why.c_str());
  return 2;
}

// Turns a flag word into readable names. For example, kWordStart | kWordEnd gives " (word-start
// word-end)", and a word with none of the four bits gives "". substr(1) drops the blank before the
// first name.
std::string FlagNames(int flag) {
  std::string s;
  if (flag & ZPhoBatch::kWordStart) s += " word-start";
  if (flag & ZPhoBatch::kBlockStart) s += " block-start";
  if (flag & ZPhoBatch::kWordEnd) s += " word-end";
  if (flag & ZPhoBatch::kBlockEnd) s += " block-end";
  return s.empty() ? "" : " (" + s.substr(1) + ")";
}

// Gives the n ints separated by blanks. When n ≤ 0 it gives "-", so an empty column stays visible
// in the graph output.
std::string IntList(const int* v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(v[i]);
  return s.empty() ? "-" : s;
}

// Loads a binary table and returns 0, or 1 after Fail has printed the table's last error, so
// callers return 1 without printing again.
int LoadTable(ZPhoTable& table, const char* path) {
  return table.LoadNewTable(path) == 0 ? 0 : Fail(table.strLastError);
}

// Converts the three text files into a binary table. It then rereads the result so the counts
// printed are those the engine's loader sees.
int Convert(const std::vector<std::string>& a) {
  if (a.size() != 4) return Usage("convert takes PHONES MODELS TRIPHONES OUT");
  ZPhoTable table;
  if (table.LoadOldTable(a[0].c_str(), a[1].c_str(), a[2].c_str()) != 0) return Fail(table.strLastError);
  // Writing is reported with the output name only; the table's error text is not consulted here.
  if (table.SaveNewTable(a[3].c_str()) != 0) return Fail("cannot write " + a[3]);
  // Read the result back with the engine's own loader: what was written is
  // what the engine will see.
  ZPhoTable check;
  if (check.LoadNewTable(a[3].c_str()) != 0) return Fail(check.strLastError);
  // The counts come from the reread table, not from the one converted in memory.
  std::printf("%s: %d phones, %d models, %d triphones\n", a[3].c_str(), check.nPhoNum, check.nStateRow,
              check.nTriNum);
  // The notes use counters filled in while the old table was loaded. strFirstRename shows one
  // example, and ", ..." marks that there were more.
  if (table.nRenamedPho > 0)
    std::printf("note: %d phone names of %s were renamed, tone letter to digit (%s%s)\n", table.nRenamedPho,
                a[0].c_str(), table.strFirstRename.c_str(), table.nRenamedPho > 1 ? ", ..." : "");
  if (table.nUnknownTri > 0)
    std::printf("note: %d triphones of %s name phones that are not in %s and were skipped\n", table.nUnknownTri,
                a[2].c_str(), a[0].c_str());
  return 0;
}

int Info(const std::vector<std::string>& a) {
  if (a.size() != 1) return Usage("info takes TABLE");
  ZPhoTable table;
  if (LoadTable(table, a[0].c_str()) != 0) return 1;
  int covered = 0;
  // A triphone counts as covered when its pTriRow entry is ≥ 0.
  for (int t = 0; t < table.nTriNum; ++t) covered += table.pTriRow[t] >= 0;
  int top = 0;
  // The highest id is the largest of the three state ids of every model row, starting from 0. A
  // table with no rows, or only negative ids, prints 0.
  for (int r = 0; r < table.nStateRow; ++r)
    for (int j = 0; j < 3; ++j) top = table.pStateId[r][j] > top ? table.pStateId[r][j] : top;
  std::printf("phones: %d\n", table.nPhoNum);
  std::printf("models: %d\n", table.nStateRow);
  std::printf("triphones: %d (%d with a model)\n", table.nTriNum, covered);
  std::printf("highest state id: %d\n", top);
  for (int i = 0; i < table.nPhoNum; ++i) std::printf("phone %d: %s\n", i, table.vecPhoName[i].c_str());
  return 0;
}

int Graph(const std::vector<std::string>& args) {
  std::vector<std::string> a;
  int type = 1;
  // --type may come anywhere among graph's arguments. It and its value are taken out, and what
  // remains must be TABLE and the phone list.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--type") {
      if (i + 1 >= args.size()) return Usage("--type needs a number");
      char* end = nullptr;
      // strtol must consume the whole value, and the result must lie between −2147483647 and
      // 2147483647. For example, "2x" and "" are refused.
      long v = std::strtol(args[i + 1].c_str(), &end, 10);
      if (end == args[i + 1].c_str() || *end != '\0' || v < -2147483647L || v > 2147483647L)
        return Usage("--type needs a number, not " + args[i + 1]);
      type = static_cast<int>(v);
      ++i;
    } else {
      a.push_back(args[i]);
    }
  }
  if (a.size() != 2) return Usage("graph takes TABLE \"PHONE LIST\" [--type N]");
  ZPhoTable table;
  if (LoadTable(table, a[0].c_str()) != 0) return 1;

  std::unique_ptr<WordInfo> rec(new WordInfo());
  // The record is zeroed first, so only the fields set below carry values.
  std::memset(rec.get(), 0, sizeof(WordInfo));
  // The test uses >= so the zeroed record keeps at least one 0 byte after the copied list; the
  // message gives sizeof − 1 as the longest list accepted.
  if (a[1].size() >= sizeof(rec->WordContent_Phone))
    return Fail("the phone list is longer than a word record holds (" +
                std::to_string(sizeof(rec->WordContent_Phone) - 1) + " characters)");
  rec->WordType = type;
  std::memcpy(rec->WordContent_Phone, a[1].data(), a[1].size());
  ZVtWord word;
  // The word is built from the record against the table; the positions and states printed below
  // are read from this object.
  word.SetFromRecord(*rec, table);

  // The '+' test chooses which header is printed: explicit triphones, or plain phones with the
  // rule for the last phone's follower.
  const bool explicitTri = a[1].find('+') != std::string::npos;
  std::printf("word type %d, %s", type, explicitTri ? "explicit triphones\n" : "plain phones, ");
  if (!explicitTri) std::printf("last phone followed by %s\n", type == 2 ? "sil" : "any phone");
  // Names the table does not know were entered with index 0 while parsing.
  for (const auto& e : table.mapPhoId) {
    // The table's own phone 0 also maps to 0, so it is left out by comparing names. When the table
    // has no phone names, every entry with index 0 is noted.
    if (e.second == 0 && (table.vecPhoName.empty() || e.first != table.vecPhoName[0]))
      std::printf("note: phone %s is not in the table and reads as phone 0%s\n", e.first.c_str(),
                  table.vecPhoName.empty() ? "" : (" (" + table.vecPhoName[0] + ")").c_str());
  }
  std::printf("positions %zu, states %d, blocks %d\n", word.vecPhoBatch.size(), word.nStateNum, word.nBlockNum);
  for (size_t p = 0; p < word.vecPhoBatch.size(); ++p) {
    const ZPhoBatch* b = word.vecPhoBatch[p];
    // Positions are printed counted from 1, alternatives and states from 0, as the help text
    // describes.
    std::printf("position %zu: flags %d%s, %d alternative%s\n", p + 1, b->nFlag, FlagNames(b->nFlag).c_str(), b->nNum,
                b->nNum == 1 ? "" : "s");
    // Alternative k's three ids sit at pId[3k] to pId[3k + 2].
    for (int k = 0; k < b->nNum; ++k) std::printf("  alternative %d: ids %s\n", k, IntList(b->pId + 3 * k, 3).c_str());
    for (int i = 0; i < 3; ++i) {
      // Position p (from 0) is printed with states 3p to 3p + 2 of ppState. For example, the
      // second position shows states 3, 4 and 5.
      const int s = static_cast<int>(3 * p) + i;
      const ZPhoState* st = word.ppState[s];
      std::printf("  state %d (sub %d): flags %d%s, ids %s, prev %s\n", s, st->nSub, st->nFlag,
                  FlagNames(st->nFlag).c_str(), IntList(st->pId, st->nId).c_str(),
                  IntList(st->pPrev, st->nPrev).c_str());
    }
  }
  // The graph is printed before this check, so a refused word still shows its positions and
  // states. A non-empty reason from CheckScorable becomes exit status 1.
  const std::string why = word.CheckScorable();
  if (!why.empty()) return Fail("the engine would refuse this word: " + why);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Keep standard error to the one failure line unless the user asked for
  // the engine's log.
  setenv("KESTREL_LOG", "off", 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  // --help anywhere wins, even after a command or among its arguments.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (args.empty()) return Usage("no command given");
  const std::string cmd = args[0];
  // The command name is removed, so each handler checks only its own arguments.
  args.erase(args.begin());
  if (cmd == "convert") return Convert(args);
  if (cmd == "info") return Info(args);
  if (cmd == "graph") return Graph(args);
  return Usage("unknown command " + cmd);
}

/*
 * Builds a phone table: phone names map to indices, and each triphone (left, centre and right
 * phone) maps to a model row of three state ids. The table is loaded either from a binary file or
 * from three text lists, and can be saved back in the binary form. A triphone's id is n*n*left +
 * n*centre + right, with n phones, and its entry in pTriRow is a model row, or -1 when it has
 * none. Word pronunciations parse into one ZPhoBatch per position, holding the state ids of every
 * model row that position can use, flagged by block and word. Every load failure goes through
 * Reject, which leaves the table empty.
 */
#include "engine/vt/pho_table.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/array.h"
#include "engine/core/io.h"
#include "engine/core/log.h"
#include "engine/core/text.h"

namespace __kestrel4__ {

// pId holds three state ids for each of num model rows, zero-filled; when num is 0 or less it
// stays null.
ZPhoBatch::ZPhoBatch(int flag, int num) : nFlag(flag), nNum(num), pId(nullptr) {
  if (num > 0) pId = new int[3 * static_cast<size_t>(num)]();
}

ZPhoBatch::~ZPhoBatch() { delete[] pId; }

namespace {

// An alternative that is exactly "#" marks the end of a block instead of naming a phone.
bool IsMarker(const std::string& alt) { return strcasecmp(alt.c_str(), "#") == 0; }

// A tone written as a letter becomes a tone digit: a b c d -> 1 2 3 4.
char ToneDigit(char c) { return (c >= 'a' && c <= 'd') ? static_cast<char>('1' + (c - 'a')) : c; }

// Old phone lists write tones as letters, also in front of a position suffix
// "_B", "_E" or "_S" (not "_I"); the binary table stores them as digits.
std::string NormalisePhoName(std::string name) {
  const size_t len = name.size();
  if (len == 0) return name;
  // The last character is converted first, so "ianc" becomes "ian3"; a position letter E, B or S
  // is upper case and passes through unchanged.
  name[len - 1] = ToneDigit(name[len - 1]);
  const char last = name[len - 1];
  // With a position suffix the tone sits before the underscore: "ianc_E" has length 6 and '_' at
  // index 4, so index 3 turns from 'c' into '3', giving "ian3_E"; len > 3 keeps a character in
  // front of the tone.
  if (len > 3 && name[len - 2] == '_' && (last == 'E' || last == 'B' || last == 'S'))
    name[len - 3] = ToneDigit(name[len - 3]);
  return name;
}

// A decimal state id; false when the text is not a whole number in 1..maxId.
bool ParseStateId(const std::string& text, int maxId, int* id) {
  // errno is cleared so that an out-of-range value shows up as ERANGE after strtol. An empty or
  // non-numeric text leaves end at the start, and trailing characters such as "12a" leave *end
  // nonzero.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  if (v < 1 || v > maxId) return false;
  *id = static_cast<int>(v);
  return true;
}

// Empty when path names a file that can be read; else why not, as the end of
// a sentence naming it ("cannot be opened: No such file or directory").
std::string UnreadableReason(const char* path) {
  struct stat st;
  // On POSIX systems fopen can succeed on a directory, so a directory is reported before the open
  // is tried.
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return "is a directory, not a file";
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return std::string("cannot be opened: ") + std::strerror(errno);
  std::fclose(f);
  return "";
}

bool StateIdOk(int id, int maxId) { return id >= 1 && id <= maxId; }

// Block and word flags of a parsed list: a position carrying the marker
// closes the block that began at the current block start.
void SetFlags(std::vector<ZPhoBatch*>& batches, const std::vector<bool>& marker) {
  // Example markers F,T,F,F,T: position 1 closes the block 0..1, and position 4 closes the block
  // 2..4. Positions after the last marker get no block flags. A single batch gets both word flags.
  size_t blockStart = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    if (!marker[b]) continue;
    batches[blockStart]->nFlag |= ZPhoBatch::kBlockStart;
    batches[b]->nFlag |= ZPhoBatch::kBlockEnd;
    blockStart = b + 1;
  }
  if (!batches.empty()) {
    batches.front()->nFlag |= ZPhoBatch::kWordStart;
    batches.back()->nFlag |= ZPhoBatch::kWordEnd;
  }
}

}  // namespace

ZPhoTable::ZPhoTable()
    : nPhoNum(0), nStateRow(0), pStateId(nullptr), nTriNum(0), pTriRow(nullptr), nUnknownTri(0) {}

ZPhoTable::~ZPhoTable() { Clear(); }

// strLastError is left alone, so Reject can set it before clearing. nUnknownTri and the lookup
// counters are not reset here either.
void ZPhoTable::Clear() {
  nPhoNum = 0;
  vecPhoName.clear();
  mapPhoId.clear();
  setUnknownPho.clear();
  nStateRow = 0;
  z_free_ar2(reinterpret_cast<void**>(pStateId));
  pStateId = nullptr;
  nTriNum = 0;
  std::free(pTriRow);
  pTriRow = nullptr;
}

// The message is cut to 1023 characters. The return value of 1 lets a caller write return
// Reject(...), leaving the table empty.
int ZPhoTable::Reject(const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  strLastError = line;
  z_log(kLogError, "%s", line);
  Clear();
  return 1;
}

// The file holds the phone count n, n names each ended by a blank, the model count m, m rows of
// three state ids, then the triphone count n cubed and as many model rows. Returns 0 on success, 1
// on failure.
int ZPhoTable::LoadNewTable(const char* path, int maxStateId) {
  Clear();
  strLastError.clear();
  ZFileInput in(path, 2);
  if (!in.isValid()) return Reject("phone table %s cannot be opened", path);

  // Every count is checked against what the file still holds before anything
  // is allocated from it.
  long long left = in.Remaining();
  if (left < 5) return Reject("phone table %s is too short to hold a phone count", path);
  int n = 0;
  in.ReadBasicType(&n);
  if (n < 0 || n > kMaxPhoNum)
    return Reject("phone table %s: phone count %d is outside 0..%d", path, n, kMaxPhoNum);
  // The cube is taken in 64 bits so that the size check cannot overflow. Example: 60 phones give
  // 216000 triphones and a map of 864000 bytes.
  const long long cube = static_cast<long long>(n) * n * n;
  left = in.Remaining();
  // n names of at least two bytes, two counts, and the triphone map.
  if (left < 2LL * n + 10 + 4 * cube)
    return Reject("phone table %s: %d phones need a triphone map of %lld entries, but only %lld bytes follow", path,
                  n, cube, left);

  std::vector<std::string> names;
  names.reserve(n);
  // A name is read a byte at a time up to its blank. The length is checked before each byte is
  // added, so a kept name never exceeds kMaxNameLen.
  for (int i = 0; i < n; ++i) {
    std::string name;
    while (true) {
      char c = ' ';
      in.ReadRawData(&c, 1);
      if (in.IsEof()) return Reject("phone table %s ends inside phone name %d", path, i);
      if (c == ' ') break;
      if (static_cast<int>(name.size()) == kMaxNameLen)
        return Reject("phone table %s: phone name %d is longer than %d characters", path, i, kMaxNameLen);
      name.push_back(c);
    }
    if (name.empty()) return Reject("phone table %s: phone name %d is empty", path, i);
    names.push_back(name);
  }

  left = in.Remaining();
  if (left < 5) return Reject("phone table %s ends before the model count", path);
  int m = 0;
  in.ReadBasicType(&m);
  if (m < 0) return Reject("phone table %s: model count %d is negative", path, m);
  left = in.Remaining();
  // The remainder must match exactly, 12 bytes per model row plus the triphone count and map, so
  // trailing bytes are rejected as well as missing ones.
  const long long need = 12LL * m + 5 + 4 * cube;
  if (left != need)
    return Reject("phone table %s: %d models and %d phones need %lld more bytes, but %lld follow", path, m, n, need,
                  left);

  if (m > 0) {
    pStateId = reinterpret_cast<int**>(z_new_ar2(sizeof(int), m, 3));
    if (pStateId == nullptr) return Reject("phone table %s: no memory for %d models", path, m);
    for (int r = 0; r < m; ++r) {
      in.ReadArray(pStateId[r], 3);
      for (int j = 0; j < 3; ++j) {
        // Every state id must lie in 1..maxStateId.
        if (!StateIdOk(pStateId[r][j], maxStateId))
          return Reject("phone table %s: state id %d of model %d is outside 1..%d", path, pStateId[r][j], r,
                        maxStateId);
      }
    }
  }

  int k = 0;
  in.ReadBasicType(&k);
  if (k != cube) return Reject("phone table %s: triphone count %d is not %d cubed", path, k, n);
  if (cube > 0) {
    pTriRow = static_cast<int*>(z_new_ar1(sizeof(int), static_cast<size_t>(cube)));
    if (pTriRow == nullptr) return Reject("phone table %s: no memory for %lld triphones", path, cube);
    in.ReadArray(pTriRow, static_cast<int>(cube));
    for (int t = 0; t < k; ++t) {
      // An entry of -1 means the triphone has no model; any other entry must be a row below m.
      if (pTriRow[t] < -1 || pTriRow[t] >= m)
        return Reject("phone table %s: triphone %d names model %d of %d", path, t, pTriRow[t], m);
    }
  }

  // The members are set only after every check has passed. If a name is repeated, the map keeps
  // its last index.
  nPhoNum = n;
  vecPhoName = names;
  for (int i = 0; i < n; ++i) mapPhoId[names[i]] = i;
  nStateRow = m;
  nTriNum = k;
  return 0;
}

// Writes the layout that LoadNewTable reads. Returns 1 if the file cannot be opened or the flush
// reports an error.
int ZPhoTable::SaveNewTable(const char* path) {
  ZFileOutput out(path, 2);
  if (!out.isValid()) {
    z_log(kLogError, "phone table %s cannot be written", path);
    return 1;
  }
  out.WriteBasicType(&nPhoNum);
  for (const std::string& name : vecPhoName) out.WriteToken(name.c_str());
  out.WriteBasicType(&nStateRow);
  for (int r = 0; r < nStateRow; ++r) out.WriteArray(pStateId[r], 3);
  out.WriteBasicType(&nTriNum);
  out.WriteArray(pTriRow, nTriNum);
  // The stream does not report write failures: a full disk shows here.
  if (std::fflush(out.file) != 0 || std::ferror(out.file) != 0) {
    z_log(kLogError, "phone table %s could not be written completely", path);
    return 1;
  }
  return 0;
}

int ZPhoTable::LoadOldTable(const char* phoneList, const char* modelList, const char* triphoneList,
                            int maxStateId) {
  Clear();
  strLastError.clear();
  // These counters survive Clear, so they are reset here for the new load.
  nUnknownTri = 0;
  nRenamedPho = 0;
  strFirstRename.clear();

  // A missing file would read as an empty list and give an empty or partial
  // table that looks converted.
  const char* const files[3][2] = {{"phone list", phoneList}, {"model list", modelList},
                                   {"triphone list", triphoneList}};
  // All three files are checked before any of them is parsed.
  for (const auto& f : files) {
    const std::string why = UnreadableReason(f[1]);
    if (!why.empty()) return Reject("%s %s %s", f[0], f[1], why.c_str());
  }

  std::vector<std::string> phones = GetFileContentLst(phoneList);
  if (phones.empty()) return Reject("phone list %s holds no phones", phoneList);
  if (static_cast<int>(phones.size()) > kMaxPhoNum)
    return Reject("phone list %s holds %d phones, more than %d", phoneList, static_cast<int>(phones.size()),
                  kMaxPhoNum);
  std::vector<std::string> names;
  for (size_t i = 0; i < phones.size(); ++i) {
    std::string name = NormalisePhoName(phones[i]);
    // The binary form ends a name at a blank and holds at most 100 characters.
    if (static_cast<int>(name.size()) > kMaxNameLen)
      return Reject("phone list %s: phone %d is longer than %d characters", phoneList, static_cast<int>(i),
                    kMaxNameLen);
    if (name.find(' ') != std::string::npos)
      return Reject("phone list %s: phone %d (%s) contains a blank", phoneList, static_cast<int>(i), name.c_str());
    // The post-increment makes only the first rename fill strFirstRename, while every rename is
    // counted.
    if (name != phones[i] && nRenamedPho++ == 0) strFirstRename = phones[i] + " -> " + name;
    // Two spellings that normalise alike, such as "ib" and "i2", would share an index, so they are
    // rejected.
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == name)
        return Reject("phone list %s: phones %d (%s) and %d (%s) both read as %s", phoneList, static_cast<int>(k),
                      phones[k].c_str(), static_cast<int>(i), phones[i].c_str(), name.c_str());
    names.push_back(name);
  }

  std::map<std::string, int> modelRow;
  std::vector<int> ids;
  // A model line has five blank-separated fields: its name, an unused field, then three state ids.
  // Other lines are skipped. A repeated name points at its later row, while both rows are kept.
  for (const std::string& line : GetFileContentLst(modelList)) {
    std::vector<std::string> f = z_str_split(line.c_str(), " ");
    if (f.size() != 5) continue;
    int id[3];
    for (int j = 0; j < 3; ++j) {
      if (!ParseStateId(f[2 + j], maxStateId, &id[j]))
        return Reject("model list %s: state id %s of model %s is not a number in 1..%d", modelList,
                      f[2 + j].c_str(), f[0].c_str(), maxStateId);
    }
    modelRow[f[0]] = static_cast<int>(ids.size() / 3);
    ids.insert(ids.end(), id, id + 3);
  }
  const int m = static_cast<int>(ids.size() / 3);
  if (m == 0) return Reject("model list %s holds no models", modelList);
  pStateId = reinterpret_cast<int**>(z_new_ar2(sizeof(int), m, 3));
  if (pStateId == nullptr) return Reject("model list %s: no memory for %d models", modelList, m);
  // All m rows are written through the first row's pointer as one block.
  std::memcpy(pStateId[0], ids.data(), sizeof(int) * ids.size());

  const int n = static_cast<int>(names.size());
  const long long cube = static_cast<long long>(n) * n * n;
  pTriRow = static_cast<int*>(z_new_ar1(sizeof(int), static_cast<size_t>(cube)));
  if (pTriRow == nullptr) return Reject("phone list %s: no memory for %lld triphones", phoneList, cube);
  // Every triphone starts without a model until the triphone list gives it one.
  for (long long t = 0; t < cube; ++t) pTriRow[t] = -1;
  nPhoNum = n;
  vecPhoName = names;
  for (int i = 0; i < n; ++i) mapPhoId[names[i]] = i;
  nStateRow = m;
  nTriNum = static_cast<int>(cube);

  // A triphone names its phones as the phone list wrote them, so its names
  // are normalised the same way. One naming a phone outside the phone list
  // is skipped: read as phone 0 it would overwrite the model of a triphone
  // of phone 0.
  std::string firstUnknown;
  for (const std::string& line : GetFileContentLst(triphoneList)) {
    std::vector<std::string> f = z_str_split(line.c_str(), " ");
    // A line holds a triphone name "l-c+r", optionally followed by a model name. With one field,
    // the model shares the triphone's name.
    if (f.empty() || f.size() > 2) continue;
    std::vector<std::string> p = z_str_split(f[0].c_str(), "-+");
    if (p.size() < 3) continue;
    int idx[3];
    bool known = true;
    for (int j = 0; j < 3 && known; ++j) {
      auto ph = mapPhoId.find(NormalisePhoName(p[j]));
      known = ph != mapPhoId.end();
      if (known) idx[j] = ph->second;
    }
    if (!known) {
      if (nUnknownTri++ == 0) firstUnknown = f[0];
      continue;
    }
    auto it = modelRow.find(f.size() == 2 ? f[1] : f[0]);
    // Example: with n = 3, phones 1, 2, 0 give slot 9 + 6 + 0 = 15. A model name missing from the
    // model list maps to row 0.
    pTriRow[n * n * idx[0] + n * idx[1] + idx[2]] = it == modelRow.end() ? 0 : it->second;
  }
  if (nUnknownTri > 0)
    z_log(kLogInfo, "triphone list %s: %d triphones name phones that are not in the phone list and were skipped (%s)",
          triphoneList, nUnknownTri, firstUnknown.c_str());
  return 0;
}

int ZPhoTable::GetPhoId(const std::string& name) {
  auto it = mapPhoId.find(name);
  if (it != mapPhoId.end()) {
    // Only names recorded as unknown are counted, so a real phone 0 is not.
    if (it->second == 0 && setUnknownPho.count(name) != 0) {
      ++nUnknownLookups;
      strLastUnknown = name;
    }
    return it->second;
  }
  // The name is stored as phone 0 and recorded, so the log line appears once per name while every
  // later lookup is still counted.
  z_log(kLogInfo, "phone %s is not in the phone table: read as phone 0", name.c_str());
  mapPhoId[name] = 0;
  setUnknownPho.insert(name);
  ++nUnknownLookups;
  strLastUnknown = name;
  return 0;
}

int ZPhoTable::GetTriPhoId(const char* left, const char* phone, const char* right) {
  // The three lookups run left to right, so unknown phones are logged in that order.
  const int l = GetPhoId(left), c = GetPhoId(phone), r = GetPhoId(right);
  return nPhoNum * nPhoNum * l + nPhoNum * c + r;
}

int ZPhoTable::GetTriPhoId(const char* name) {
  std::vector<std::string> p = z_str_split(name, "-+");
  // A name with fewer than three parts gives -1, which TriRow turns into no row.
  if (p.size() < 3) return -1;
  return GetTriPhoId(p[0].c_str(), p[1].c_str(), p[2].c_str());
}

// Gives -1 both for an id outside the table and for a triphone without a model.
int ZPhoTable::TriRow(int id) const {
  if (id < 0 || id >= nTriNum) return -1;
  return pTriRow[id];
}

// Takes blank-separated positions of "|" alternatives, with "sil" before the first position. The
// phone after the last is "sil", or any phone when anyRight is set. Each inner position becomes a
// batch of the models of all its left, centre and right phone triples. Example: "a|b c" yields
// sil-a+c and sil-b+c for its first batch. The batches are made with new and belong to the caller.
std::vector<ZPhoBatch*> ZPhoTable::ParseWordMonoPhoLst(const char* list, bool anyRight) {
  // Phone indices of every position, the "sil" context at both ends. An
  // alternative repeating an earlier one's phone cannot add a tied row that
  // the earlier one has not already contributed in the same order, so each
  // position keeps distinct phones only.
  struct Pos {
    std::vector<int> pho;
    bool marker = false;
  };
  auto addPho = [](Pos& p, int id) {
    for (int x : p.pho)
      if (x == id) return;
    p.pho.push_back(id);
  };
  std::vector<Pos> pos;
  Pos sil;
  sil.pho.push_back(GetPhoId("sil"));
  pos.push_back(sil);
  for (const std::string& token : z_str_split(list, " \r\t\n")) {
    Pos p;
    for (const std::string& alt : z_str_split(token.c_str(), "|")) {
      if (IsMarker(alt))
        p.marker = true;
      else
        addPho(p, GetPhoId(alt));
    }
    pos.push_back(p);
  }
  if (anyRight) {
    Pos any;
    for (int i = 0; i < nPhoNum; ++i) any.pho.push_back(i);
    pos.push_back(any);
  } else {
    pos.push_back(sil);
  }

  std::vector<ZPhoBatch*> batches;
  std::vector<bool> marker;
  // Marking each row with the position that took it removes repeats within a position without
  // clearing between positions, and keeps the rows in first-seen order.
  std::vector<int> seenAt(nStateRow, -1);  // position that last collected each row
  std::vector<int> rows;
  for (size_t i = 1; i + 1 < pos.size(); ++i) {
    rows.clear();
    for (int l : pos[i - 1].pho)
      for (int c : pos[i].pho)
        for (int r : pos[i + 1].pho) {
          int row = TriRow(nPhoNum * nPhoNum * l + nPhoNum * c + r);
          // Triphones without a model add nothing, so a batch may hold zero rows and a null pId.
          if (row < 0 || seenAt[row] == static_cast<int>(i)) continue;
          seenAt[row] = static_cast<int>(i);
          rows.push_back(row);
        }
    ZPhoBatch* b = new ZPhoBatch(0, static_cast<int>(rows.size()));
    for (size_t a = 0; a < rows.size(); ++a) std::memcpy(b->pId + 3 * a, pStateId[rows[a]], 3 * sizeof(int));
    batches.push_back(b);
    marker.push_back(pos[i].marker);
  }
  SetFlags(batches, marker);
  return batches;
}

// Takes ";"-separated positions whose "|" alternatives are whole triphone names. Unknown phones in
// a name read as phone 0 through GetPhoId. Repeated rows are kept, unlike in the list form above,
// and the caller owns the returned batches.
std::vector<ZPhoBatch*> ZPhoTable::ParseWordTriPhoLst(const char* list) {
  std::vector<ZPhoBatch*> batches;
  std::vector<bool> marker;
  std::vector<int> rows;
  for (const std::string& seg : z_str_split(list, ";")) {
    bool mark = false;
    rows.clear();
    for (const std::string& alt : z_str_split(seg.c_str(), "|")) {
      if (IsMarker(alt)) {
        mark = true;
        continue;
      }
      int row = TriRow(GetTriPhoId(alt.c_str()));
      if (row >= 0) rows.push_back(row);
    }
    ZPhoBatch* b = new ZPhoBatch(0, static_cast<int>(rows.size()));
    for (size_t a = 0; a < rows.size(); ++a) std::memcpy(b->pId + 3 * a, pStateId[rows[a]], 3 * sizeof(int));
    batches.push_back(b);
    marker.push_back(mark);
  }
  SetFlags(batches, marker);
  return batches;
}

}  // namespace __kestrel4__

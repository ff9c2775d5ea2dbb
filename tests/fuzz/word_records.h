// The compact form in which the word-list target receives WordInfo records:
// per record the numbers and switches as raw bytes, then the three text
// fields, each as a 16-bit length and that many arbitrary bytes. A length at
// or beyond the field's size fills the whole field without a terminating
// NUL, which is what a careless caller hands over.
#ifndef KESTREL_TESTS_FUZZ_WORD_RECORDS_H
#define KESTREL_TESTS_FUZZ_WORD_RECORDS_H

#include <cstring>
#include <string>
#include <vector>

#include "include/kestrel.h"
#include "tests/fuzz/fuzz_input.h"

namespace fuzz_words {

inline void PutText(std::string* s, const char* field, size_t fieldSize) {
  const uint16_t n = static_cast<uint16_t>(strnlen(field, fieldSize));
  s->append(reinterpret_cast<const char*>(&n), 2);
  s->append(field, n);
}

inline std::string Encode(const WordInfo& w) {
  std::string s;
  s.append(reinterpret_cast<const char*>(&w.WordType), 4);
  s.append(reinterpret_cast<const char*>(&w.BlockAvgScore), 4);
  s.append(reinterpret_cast<const char*>(&w.BlockMinScore), 4);
  s.append(reinterpret_cast<const char*>(&w.LeftSilCheck), 5);  // the five switches
  s.append(reinterpret_cast<const char*>(&w.ClassifyNnetShield), 4);
  PutText(&s, w.WordContent, sizeof(w.WordContent));
  PutText(&s, w.WordContent_Phone, sizeof(w.WordContent_Phone));
  PutText(&s, w.ClassifyNnetPath, sizeof(w.ClassifyNnetPath));
  return s;
}

inline void GetText(fuzz_input::Reader* r, char* field, size_t fieldSize) {
  const uint16_t n = r->Get<uint16_t>();
  const std::string text = r->Bytes(n);
  std::memcpy(field, text.data(), text.size() < fieldSize ? text.size() : fieldSize);
}

// Records until the input runs out; at most `limit`.
inline std::vector<WordInfo> Decode(const uint8_t* data, size_t size, size_t limit) {
  std::vector<WordInfo> words;
  fuzz_input::Reader r(data, size);
  while (r.left() > 0 && words.size() < limit) {
    WordInfo w;
    std::memset(&w, 0, sizeof(w));
    w.WordType = r.Get<int32_t>();
    w.BlockAvgScore = r.Get<float>();
    w.BlockMinScore = r.Get<float>();
    const std::string flags = r.Bytes(5);
    std::memcpy(&w.LeftSilCheck, flags.data(), flags.size());
    w.ClassifyNnetShield = r.Get<float>();
    GetText(&r, w.WordContent, sizeof(w.WordContent));
    GetText(&r, w.WordContent_Phone, sizeof(w.WordContent_Phone));
    GetText(&r, w.ClassifyNnetPath, sizeof(w.ClassifyNnetPath));
    words.push_back(w);
  }
  return words;
}

}  // namespace fuzz_words

#endif

/*
 * Implements the token streams over files and memory blocks: the base classes reduce tokens and
 * characters to the one virtual raw read or write, which each subclass carries out. A failed open
 * leaves file null, after which reads, writes and queries do nothing or report empty. The memory
 * output grows a block the caller owns, while the memory input reads its own copy and stops at its
 * end.
 */
#include "engine/core/io.h"

#include <strings.h>
#include <sys/types.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace __kestrel4__ {

void ZOutput::WriteToken(const char* token) {
  WriteRawData(token, static_cast<unsigned>(std::strlen(token)));
  // The trailing blank is the terminator ReadToken stops at, so a written token reads back whole.
  PutChar(' ');
}

std::string ZInput::ReadToken() {
  std::string s;
  char c = GetChar();
  while (c != ' ') {
    if (s.size() >= 100) break;  // the current character is dropped
    s.push_back(c);
    // Not cleared first: at the end of a file the last character repeats.
    ReadRawData(&c, 1);
  }
  return s;
}

bool ZInput::ExpectToken(const char* token) {
  std::string t = ReadToken();
  return strcasecmp(t.c_str(), token) == 0;
}

ZFileOutput::ZFileOutput(const char* path, ZOutputType t) : ZOutput(t) {
  file = std::fopen(path, "wb");
  if (file != nullptr && t == 0) {
    static const char kMarker[2] = {0x00, 0x42};
    std::fwrite(kMarker, 1, 2, file);
  }
}

ZFileOutput::~ZFileOutput() {
  if (file != nullptr) std::fclose(file);
}

void ZFileOutput::WriteRawData(const char* bytes, unsigned count) {
  if (file != nullptr && count > 0) std::fwrite(bytes, 1, count, file);
}

ZFileInput::ZFileInput(const char* path, ZInputType t) : ZInput(t) { file = std::fopen(path, "rb"); }

ZFileInput::~ZFileInput() {
  if (file != nullptr) std::fclose(file);
}

bool ZFileInput::IsEof() { return file == nullptr || std::feof(file) != 0; }

void ZFileInput::ReadRawData(char* bytes, unsigned count) {
  if (file != nullptr && count > 0) {
    size_t got = std::fread(bytes, 1, count, file);
    (void)got;
  }
}

int64_t z_file_bytes_left(FILE* f) {
  const off_t here = ftello(f);
  // The position is saved and the end found by seeking: at offset 100 of a 1000-byte file, end
  // 1000 minus here 100 gives 900, and the second seek puts the position back.
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(f);
  if (end < 0 || fseeko(f, here, SEEK_SET) != 0) return -1;
  return static_cast<int64_t>(end) - here;
}

long ZFileInput::Remaining() {
  if (file == nullptr) return 0;
  const int64_t left = z_file_bytes_left(file);
  if (left <= 0) return 0;
  // long may be narrower than the 64-bit count, so larger counts are clamped rather than
  // truncated.
  return left > LONG_MAX ? LONG_MAX : static_cast<long>(left);
}

ZBuffOutput::ZBuffOutput(char*& buf, int& used_bytes, ZOutputType t)
    : ZOutput(t), buffer(&buf), used(&used_bytes), capacity(1024) {
  buf = static_cast<char*>(std::calloc(1024, 1));
}

void ZBuffOutput::WriteRawData(const char* bytes, unsigned count) {
  const long long need = static_cast<long long>(*used) + count;
  if (need > capacity) {
    // The block and the caller's byte count are int-sized: a write that
    // would take them past that is dropped rather than wrapped.
    const long long grown = capacity + need;
    if (grown > INT_MAX) return;
    // Growth adds the needed size to the old capacity: capacity 1024, used 1000 and count 100 give
    // need 1100 and a new block of 2124 bytes.
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(grown)));
    if (block == nullptr) return;
    if (*used > 0) std::memcpy(block, *buffer, *used);
    std::free(*buffer);
    *buffer = block;
    capacity = static_cast<int>(grown);
  }
  if (count > 0) std::memcpy(*buffer + *used, bytes, count);
  *used += static_cast<int>(count);
}

ZBuffInput::ZBuffInput(const char* src, int n, ZInputType t) : ZInput(t), size(n < 0 ? 0 : n), pos(0) {
  bytes = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (size > 0) std::memcpy(bytes, src, size);
}

ZBuffInput::~ZBuffInput() { std::free(bytes); }

void ZBuffInput::ReadRawData(char* dst, unsigned count) {
  // Copies at most what is left: size 10, pos 8 and count 4 read 2 bytes and set pos to 10 so
  // IsEof holds, leaving the last 2 destination bytes unchanged.
  unsigned left = static_cast<unsigned>(size - pos);
  unsigned n = count < left ? count : left;
  if (n > 0) std::memcpy(dst, bytes + pos, n);
  pos += static_cast<int>(n);
}

}  // namespace __kestrel4__

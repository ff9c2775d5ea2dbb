/*
 * Reads text files as trimmed lines, splits strings into tokens, matches four-byte ids and takes
 * the file-name part of a path.
 */
#include "engine/core/text.h"

#include <cstdio>
#include <cstring>

#include "engine/core/log.h"

namespace __kestrel4__ {

size_t z_line_text_len(const char* text, size_t n, bool* hasText) {
  size_t i = 0;
  while (i < n && (text[i] == '\r' || text[i] == '\n' || text[i] == '\t')) ++i;
  const size_t runStart = i;
  while (i < n && text[i] != '\r' && text[i] != '\n' && text[i] != '\t') ++i;
  if (hasText != nullptr) *hasText = i > runStart;
  while (i > 0 && text[i - 1] == ' ') --i;
  return i;
}

std::vector<std::string> GetFileContentLst(const char* path) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    z_log(kLogError, "Failed to load file %s", path);
    return lines;
  }
  // fgets returns a line longer than 5119 bytes in pieces, and each piece is handled as a line of
  // its own.
  char buf[5120];
  while (true) {
    buf[0] = '\0';
    if (std::fgets(buf, sizeof(buf), f) == nullptr) break;
    bool hasText = false;
    const size_t i = z_line_text_len(buf, std::strlen(buf), &hasText);
    if (!hasText || i == 0) continue;
    lines.emplace_back(buf, i);
  }
  std::fclose(f);
  return lines;
}

std::vector<std::string> z_str_split(const char* text, const char* delimiters) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* p = text; *p != '\0'; ++p) {
    if (std::strchr(delimiters, *p) != nullptr) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(*p);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool CheckID(const char* bytes, char c0, char c1, char c2, char c3) {
  return bytes[0] == c0 && bytes[1] == c1 && bytes[2] == c2 && bytes[3] == c3;
}

std::string GetFileName(const std::string& path) {
  size_t pos = path.rfind('\\');
  // The last slash is used only when there is no backslash, so "a\b/c" gives "b/c".
  if (pos == std::string::npos) pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace __kestrel4__

// Text helpers of the engine's readers: the one rule that cuts a line (or a
// path handed in by a caller), text files as lists of lines, splitting into
// tokens, four-character chunk ids and the file-name part of a path. All are
// reentrant.
#ifndef KESTREL_CORE_TEXT_H
#define KESTREL_CORE_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

namespace __kestrel4__ {

// The length of the text a line holds: up to the end of its first run of
// characters other than CR, LF and tab (such characters in front of the run
// stay), without trailing blanks. hasText (may be null) tells whether there
// is such a run at all.
size_t z_line_text_len(const char* text, size_t n, bool* hasText);
// Non-empty lines of a text file, each cut by z_line_text_len; empty when
// the file cannot be opened (logged).
std::vector<std::string> GetFileContentLst(const char* path);
// Tokens separated by any run of the delimiter characters; no empty tokens.
std::vector<std::string> z_str_split(const char* text, const char* delimiters);
bool CheckID(const char* bytes, char c0, char c1, char c2, char c3);
std::string GetFileName(const std::string& path);

}  // namespace __kestrel4__

#endif

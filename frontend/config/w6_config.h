// The front end's configuration reader, microphone lists and small helpers.
// Every store and processing class of libplover uses them; libplover keeps
// its own copies so that it needs nothing of libkestrel's internals.
// Exported from libplover under their decorated C++ names.
#ifndef PLOVER_CONFIG_W6_CONFIG_H
#define PLOVER_CONFIG_W6_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

#include <sched.h>

#define PLOVER_EXPORT __attribute__((visibility("default")))

// A microphone list: `num` channel indices in processing order. Always
// handled through a pointer; null means no list is configured. A list made
// here owns its array, and w6_free_micinfo frees both.
struct w6_mic_info {
  int32_t num;
  int32_t* ids;
};

// Reader of the configuration files (section headers "[name]", entries
// "key = value"; keys and sections without regard to case). Every call opens
// and scans the file anew: start-up only. A file that cannot be read makes
// every key absent: the empty string, the typed readers' defaults. Values are
// trimmed (leading tabs, cut at the next tab, blanks at both ends); an empty
// value counts as absent for the typed readers. w6_getkey_int and
// w6_getkey_bool read the leading decimal integer (atoi, clamped to the int
// range); booleans are numbers, true when above 0. w6_getkey_path joins
// "base/value" (the empty string for an empty value, and for a joined path of
// 1024 characters or more, with a log line naming the file and the key).
// w6_strsplit drops empty tokens.
PLOVER_EXPORT std::string w6_getkey(const char* path, const char* section, const char* key);
PLOVER_EXPORT int w6_getkey_int(const char* path, const char* section, const char* key, int def);
PLOVER_EXPORT float w6_getkey_float(const char* path, const char* section, const char* key, float def);
PLOVER_EXPORT bool w6_getkey_bool(const char* path, const char* section, const char* key, bool def);
PLOVER_EXPORT std::string w6_getkey_path(const char* base, const char* path, const char* section, const char* key);
PLOVER_EXPORT std::vector<std::string> w6_getkeylst(const char* path, const char* section, const char* key);
PLOVER_EXPORT std::vector<std::string> w6_strsplit(const std::string& text, const char* delims);

// Microphone lists. w6_getmicinfo splits the value at commas (empty tokens
// dropped) and reads each token with strtod truncated toward zero; null when
// there is no token. The lists returned are new and belong to the caller
// (w6_free_micinfo). w6_fixerrmix removes, in place and in order, every entry
// that occurs in `failed` (null: nothing) and returns 1 when it removed any.
PLOVER_EXPORT w6_mic_info* w6_getmicinfo(const char* path, const char* section, const char* key);
PLOVER_EXPORT w6_mic_info* w6_getdefaultmicinfo(int n);
PLOVER_EXPORT w6_mic_info* w6_copymicinfo(const w6_mic_info* list);
PLOVER_EXPORT int w6_free_micinfo(w6_mic_info*& list);
PLOVER_EXPORT int w6_fixerrmix(w6_mic_info* list, const w6_mic_info* failed);

// Zero-filled arrays: one block, and one block under a row table (row i at
// byte i * size * cols of the block). Null when a count is 0 or negative or
// the size does not fit; w6_new_ar2 then also writes "Error in w6_new_ Memory"
// on standard output. Release w6_new_ar1's block with free(), and
// w6_new_ar2's table with w6_free_ar2 (block through row 0, then the table).
PLOVER_EXPORT void* w6_new_ar1(int size, int count);
PLOVER_EXPORT void** w6_new_ar2(int size, int rows, int cols);
void w6_free_ar2(void** table);  // null accepted; inside libplover only

// Creates the directory and all its parents (mode 0777); errors are ignored,
// paths of 512 characters or more are refused with a log line. Returns 0.
PLOVER_EXPORT int w6_mkdir(const char* path);
// Writes `bytes` bytes to a new or truncated file; does nothing when the file
// cannot be opened. Returns 0.
PLOVER_EXPORT int w6_storefile(const char* path, const void* data, int bytes);
// Local time as "2024-03-03_14-05-09_" followed by a process-wide counter
// (0 on the first call), so stamps of the same second differ.
PLOVER_EXPORT std::string w6_getdatatime();
// log(e^a + e^b) in the natural-log domain; -1e10 stands for log 0.
PLOVER_EXPORT float w6_logadd(float a, float b);
// Pins the calling thread to the processors of the mask's first 32 bits
// (bit k = processor k); a failure is ignored.
PLOVER_EXPORT void setCurrentThreadAffinityMask(cpu_set_t mask);

#endif

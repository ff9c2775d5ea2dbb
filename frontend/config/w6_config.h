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
// and scans the file anew: start-up only.
PLOVER_EXPORT std::string w6_getkey(const char* path, const char* section, const char* key);
PLOVER_EXPORT int w6_getkey_int(const char* path, const char* section, const char* key, int def);
PLOVER_EXPORT float w6_getkey_float(const char* path, const char* section, const char* key, float def);
PLOVER_EXPORT bool w6_getkey_bool(const char* path, const char* section, const char* key, bool def);
PLOVER_EXPORT std::string w6_getkey_path(const char* base, const char* path, const char* section, const char* key);
PLOVER_EXPORT std::vector<std::string> w6_getkeylst(const char* path, const char* section, const char* key);
PLOVER_EXPORT std::vector<std::string> w6_strsplit(const std::string& text, const char* delims);

// Microphone lists.
PLOVER_EXPORT w6_mic_info* w6_getmicinfo(const char* path, const char* section, const char* key);
PLOVER_EXPORT w6_mic_info* w6_getdefaultmicinfo(int n);
PLOVER_EXPORT w6_mic_info* w6_copymicinfo(const w6_mic_info* list);
PLOVER_EXPORT int w6_free_micinfo(w6_mic_info*& list);
PLOVER_EXPORT int w6_fixerrmix(w6_mic_info* list, const w6_mic_info* failed);

// Zero-filled arrays: one block, and one block under a row table.
PLOVER_EXPORT void* w6_new_ar1(int size, int count);
PLOVER_EXPORT void** w6_new_ar2(int size, int rows, int cols);

PLOVER_EXPORT int w6_mkdir(const char* path);
PLOVER_EXPORT int w6_storefile(const char* path, const void* data, int bytes);
PLOVER_EXPORT std::string w6_getdatatime();
PLOVER_EXPORT float w6_logadd(float a, float b);
PLOVER_EXPORT void setCurrentThreadAffinityMask(cpu_set_t mask);

#endif

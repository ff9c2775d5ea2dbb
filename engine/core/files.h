// Files and folders for tools and debug dumps: directory listing, folder
// creation, a date-time stamp with a process-wide counter, and raw dumps of
// vectors and matrices. Reentrant except z_getdatatime.
#ifndef KESTREL_CORE_FILES_H
#define KESTREL_CORE_FILES_H

#include <string>
#include <vector>

namespace __kestrel4__ {

// "dir/name" of every non-directory entry whose extension (after the last
// dot) equals ext ignoring case, in enumeration order.
std::vector<std::string> z_getfilelist(const char* dir, const char* ext);
int z_mkdir(const char* path);
std::string z_getdatatime();

int z_storedata_mat(const char* path, float** rows, int row_count, int col_count);
int z_storedata_vec(const char* path, const float* values, int count);
int z_storedata_vec2(const char* dir, int number, const float* values, int count);

}  // namespace __kestrel4__

#endif

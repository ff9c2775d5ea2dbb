/*
 * put appends at nWrite. When the end would pass the capacity, it allocates twice the needed end
 * and moves the unread bytes to the front. getdata copies from nRead and rewinds both positions
 * once they meet.
 */
#include "frontend/stage/common/w6mem_buff.h"

#include <cstring>

#include "common/log.h"
#include "frontend/stage/common/w6_slots.h"

w6mem_buff::w6mem_buff() : data(1000, 0) {}

int w6mem_buff::put(const void* bytes, int count) {
  if (count <= 0) return 0;
  const long long end = static_cast<long long>(nWrite) + count;
  // Example: capacity 1000, nRead 800, nWrite 900, put 200. End 1100 exceeds 1000, so a 2200-byte
  // buffer receives the 100 unread bytes, and the write lands at 100.
  if (end > static_cast<long long>(data.size())) {
    const int grown = w6_grow_twice(end);
    if (grown < 0) {
      w6common::log_line(w6common::kLogError, "w6mem_buff: %d more bytes after %d unread are beyond the supported size",
                         count, getdatalen());
      return -1;
    }
    std::vector<unsigned char> bigger(static_cast<size_t>(grown), 0);
    const int unread = getdatalen();
    if (unread > 0) std::memcpy(bigger.data(), data.data() + nRead, static_cast<size_t>(unread));
    data.swap(bigger);
    nWrite = unread;
    nRead = 0;
  }
  std::memcpy(data.data() + nWrite, bytes, static_cast<size_t>(count));
  nWrite += count;
  return 0;
}

int w6mem_buff::getdata(void* dst, int count) {
  int m = getdatalen();
  if (count < m) m = count;
  if (m > 0) {
    std::memcpy(dst, data.data() + nRead, static_cast<size_t>(m));
    nRead += m;
  }
  if (nRead == nWrite) nRead = nWrite = 0;
  return 0;
}

int w6mem_buff::reset() {
  nRead = nWrite = 0;
  return 0;
}

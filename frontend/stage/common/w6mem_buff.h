// Byte FIFO from which the application collects a stage's output. Bytes are
// appended at the write position and read from the read position; the unread
// bytes are moved to the front only when the buffer has to grow, and both
// positions return to 0 whenever everything has been read.
#ifndef PLOVER_STAGE_COMMON_W6MEM_BUFF_H
#define PLOVER_STAGE_COMMON_W6MEM_BUFF_H

#include <vector>

class w6mem_buff {
 public:
  w6mem_buff();

  // Appends `count` bytes. Returns 0; -1 (logged, nothing appended) when the
  // grown buffer would not fit an int.
  int put(const void* bytes, int count);
  // Unread bytes.
  int getdatalen() const { return nWrite - nRead; }
  // Copies min(count, unread) bytes to `dst` and consumes them. Returns 0
  // (not the number copied: ask getdatalen first).
  int getdata(void* dst, int count);
  // Empties the FIFO. Returns 0.
  int reset();

  int nWrite = 0;
  int nRead = 0;
  std::vector<unsigned char> data;  // size() is the capacity
};

#endif

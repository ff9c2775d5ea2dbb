// Cuts multi-channel sample streams that arrive in calls of any length into
// overlapping blocks: every block holds `len` samples of each channel and
// consecutive blocks start `hop` samples apart. The block rows and the count
// of samples they already hold belong to the caller (its per-stream state);
// this code keeps nothing between calls.
#ifndef W6_COMMON_BLOCK_FRAMER_H
#define W6_COMMON_BLOCK_FRAMER_H

#include <cstddef>
#include <cstring>

namespace w6common {

// Appends n samples of each of `channels` inputs to the block rows, which
// hold `fill` samples. Each time the rows reach len samples, onFull() runs on
// the full block; then the last len - hop samples move to the front and fill
// becomes len - hop. 0 < hop <= len.
template <typename OnFull>
inline void feed_blocks(float* const* block, int channels, int len, int hop, int& fill, const float* const* in,
                        int n, OnFull onFull) {
  int done = 0;
  while (done < n) {
    const int take = n - done < len - fill ? n - done : len - fill;
    for (int c = 0; c < channels; ++c)
      std::memcpy(block[c] + fill, in[c] + done, sizeof(float) * static_cast<size_t>(take));
    fill += take;
    done += take;
    if (fill == len) {
      onFull();
      const int keep = len - hop;
      for (int c = 0; c < channels; ++c)
        std::memmove(block[c], block[c] + hop, sizeof(float) * static_cast<size_t>(keep));
      fill = keep;
    }
  }
}

}  // namespace w6common

#endif

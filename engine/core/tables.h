// The process-wide lookup tables through which every sigmoid, tanh and
// log-domain addition of the networks is evaluated (ZMat::m_plogtab1..3,
// built by ZMat::InitQuickExp), and the marks of the families that use them.
//
// Several families evaluate through the same tables. Each keeps one mark of
// its own (a ZTableMark in its own file): its *_sysinit acquires the tables
// with it and its *_sysexit releases it. The tables are freed only when no
// mark is held, so one family's exit never pulls them from under another
// that still evaluates; a mark is held at most once, so a repeated sysinit
// needs no matching extra sysexit. The marks change only on the
// application's control path while nothing evaluates: no lock is taken.
#ifndef KESTREL_CORE_TABLES_H
#define KESTREL_CORE_TABLES_H

namespace __kestrel4__ {

// Lookup tables: entry a stands for x = (a - 16000) / 1000, x in [-16, 16].
constexpr int kTabSize = 32001;
constexpr int kTabMid = 16000;

// Table index of x for sigmoid/tanh/log-add: the clamp at +-15.9 and the
// truncated single-precision index of the reference implementation.
// A value that is not a number (a corrupt model, a broken input) takes entry
// 0 instead of an index far outside the table.
inline int z_tab_index(float x) {
  if (!(x >= -15.9f)) return 0;
  if (x > 15.9f) return kTabSize - 1;
  float p = x * 1000.0f;
  float s = 16000.0f + p;
  return static_cast<int>(s);
}

// One user's hold on the tables.
struct ZTableMark {
  bool held = false;
};

// Builds the tables if they are missing and marks the user. Returns 0.
int z_tables_acquire(ZTableMark& mark);
// Unmarks the user; frees the tables when no user is left. Returns 0.
int z_tables_release(ZTableMark& mark);

}  // namespace __kestrel4__

#endif

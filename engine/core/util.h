// Small numeric helpers shared by the engine: greatest common divisor and
// least common multiple, random draws and log-domain addition. Reentrant
// except the random draws (the platform's shared 48-bit generator, never
// seeded by the library). Text lines are in text.h, files and debug dumps
// in files.h.
#ifndef KESTREL_CORE_UTIL_H
#define KESTREL_CORE_UTIL_H

namespace __kestrel4__ {

int z_gcd(int a, int b);  // b must not be 0
int z_lcm(int a, int b);

float z_randuniform();  // strictly between 0 and 1
float z_randgauss();    // Box-Muller over two z_randuniform draws

// log(e^a + e^b); results below -5e9 become -1e10, the log of zero.
float z_log_add(float a, float b);

}  // namespace __kestrel4__

#endif

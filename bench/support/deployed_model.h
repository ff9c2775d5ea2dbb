// The wake engine's model at a deployed size, for the benchmarks: a
// 957 -> 512 -> 512 -> 512 -> 5191 network (sigmoid hidden layers, softmax
// output, log-priors of uneven size), a phone table of 40 phones whose 1730
// tied models spread over the outputs, and two words of eight positions each.
// With these the untrained network's scaled likelihoods stay near 0 on
// noise, so the words' threshold of 3 is never reached: the engine listens.
#ifndef KESTREL_BENCH_SUPPORT_DEPLOYED_MODEL_H
#define KESTREL_BENCH_SUPPORT_DEPLOYED_MODEL_H

#include <string>
#include <vector>

#include "include/kestrel.h"

namespace bench_support {

constexpr int kInputs = 957;
constexpr int kHidden = 512;
constexpr int kOutputs = 5191;
constexpr int kPhones = 40;  // "sil" and p01 .. p39

// Writes the network to path and its log-priors to path + ".prior".
bool WriteDeployedModel(const std::string& path);
// Writes the binary phone table.
bool WriteDeployedPhoneTable(const std::string& path);
// The two words ("first", type 1; "second", type 2 with an alternative at
// its fifth position), threshold 3.
std::vector<WordInfo> DeployedWords();

}  // namespace bench_support

#endif

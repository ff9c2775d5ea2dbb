#include "bench/support/deployed_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "fixtures/nnet_builder.h"
#include "fixtures/pho_builder.h"

namespace bench_support {

namespace {

// Two words of eight positions in four blocks; the second has an
// alternative at its fifth position and must be followed by silence.
const char* const kWordPhones[2] = {"p03|# p11 p17|# p05 p22|# p30 p08 p14|#",
                                    "p21|# p09 p33|# p02|p12 p27|# p18 p36 p06|#"};

}  // namespace

bool WriteDeployedModel(const std::string& path) {
  // Weights scaled so that every layer's sums stay in the sigmoid's working
  // range for unit-variance inputs.
  kestrel_fixtures::NnetBuilder b(11, 0.05f);
  b.Affine(kInputs, kHidden).Sigmoid(kHidden);
  b.Affine(kHidden, kHidden).Sigmoid(kHidden);
  b.Affine(kHidden, kHidden).Sigmoid(kHidden);
  b.Affine(kHidden, kOutputs).Softmax(kOutputs);
  if (!b.Write(path)) return false;
  // Priors of uneven size around the uniform 1/5191, normalised. With
  // these the untrained network's scaled likelihoods stay near 0 on noise,
  // so the words' threshold of 3 is never reached: the engine listens.
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 0.5);
  std::vector<double> p(kOutputs);
  double sum = 0.0;
  for (double& v : p) sum += (v = std::exp(g(rng)));
  std::vector<float> logPriors(kOutputs);
  for (int i = 0; i < kOutputs; ++i) logPriors[i] = static_cast<float>(std::log(p[i] / sum));
  return kestrel_fixtures::WritePriorFile(path + ".prior", logPriors);
}

bool WriteDeployedPhoneTable(const std::string& path) {
  std::vector<std::string> names = {"sil"};
  for (int p = 1; p < kPhones; ++p) {
    char name[8];
    std::snprintf(name, sizeof(name), "p%02d", p);
    names.push_back(name);
  }
  kestrel_fixtures::PhoTableBuilder t(names);
  // 1730 tied models with the ids 3r + 1 .. 3r + 3: model 0 is silence, the
  // other 1729 are shared out among the 39 phones; a triphone picks one of
  // its centre phone's models from its two contexts.
  const int models = (kOutputs - 1) / 3;
  for (int r = 0; r < models; ++r) t.Model(3 * r + 1, 3 * r + 2, 3 * r + 3);
  std::vector<int> first(kPhones + 1);
  first[0] = 0;
  first[1] = 1;
  for (int c = 1; c < kPhones; ++c) first[c + 1] = first[c] + (models - 1) / (kPhones - 1) + (c <= (models - 1) % (kPhones - 1) ? 1 : 0);
  for (int l = 0; l < kPhones; ++l)
    for (int c = 0; c < kPhones; ++c)
      for (int r = 0; r < kPhones; ++r) {
        const int count = first[c + 1] - first[c];
        t.triRows[t.TriId(l, c, r)] = c == 0 ? 0 : first[c] + (31 * l + 17 * r) % count;
      }
  return t.Write(path);
}

namespace {

WordInfo Record(int type, const char* text, const char* phones) {
  WordInfo w;
  std::memset(&w, 0, sizeof(w));
  w.WordType = type;
  std::snprintf(w.WordContent, sizeof(w.WordContent), "%s", text);
  std::snprintf(w.WordContent_Phone, sizeof(w.WordContent_Phone), "%s", phones);
  w.BlockAvgScore = 3.0f;
  w.BlockMinScore = -1.0f;
  w.ClassifyNnetShield = -0.3f;
  return w;
}

}  // namespace

std::vector<WordInfo> DeployedWords() {
  return {Record(1, "first", kWordPhones[0]), Record(2, "second", kWordPhones[1])};
}

}  // namespace bench_support

// The codec's packet stream: framing, the length-byte records, pause and
// resume, and the limits that steer stage 2's utterance states.
#include <cmath>
#include <vector>

#include <opus.h>

#include <gtest/gtest.h>

#include "frontend/stage/stage2/w6mem_cod.h"
#include "tests/platform/signals.h"

namespace {

// Splits a stream of length-byte records; false when a record overruns.
bool split_records(const unsigned char* data, int len, std::vector<std::vector<unsigned char>>* packets) {
  // Same record layout as the scene test: a length byte, then that many bytes. False if a record
  // runs past len.
  int at = 0;
  while (at < len) {
    const int l = data[at];
    if (at + 1 + l > len) return false;
    packets->emplace_back(data + at + 1, data + at + 1 + l);
    at += 1 + l;
  }
  return true;
}

TEST(Codec, EncodesAFrameOnlyOnceASampleFollowsIt) {
  for (int type : {cod_opus, cod_raw}) {
    SCOPED_TRACE(type);
    w6mem_cod cod(type);
    std::vector<float> x = testsig::Tone(321, 440.0, 1000.0);
    // 320 samples complete a frame, but nothing is emitted until a further sample arrives.
    cod.process(x.data(), 320);
    EXPECT_EQ(0, cod.getdatalen());
    cod.process(x.data() + 320, 1);
    const int len = cod.getdatalen();
    if (type == cod_raw) {
      // Raw output is 320 floats of 4 bytes each, 1280 bytes, with no length byte.
      ASSERT_EQ(1280, len);
      const unsigned char* data;
      int n;
      cod.getdata2(&data, &n);
      ASSERT_EQ(1280, n);
      const float* f = reinterpret_cast<const float*>(data);
      // Raw samples are stored divided by 32768, the same scale Opus uses.
      EXPECT_FLOAT_EQ(x[100] / 32768.0f, f[100]);
    } else {
      EXPECT_GT(len, 1);
      // An Opus record is its length byte plus at most 255 bytes, so at most 256.
      EXPECT_LE(len, 256);
    }
  }
}

TEST(Codec, RecordsDecodeBackToTheSpeech) {
  const int n = 16000;
  std::vector<float> x = testsig::SpeechLike(n, 3000.0, 5);
  w6mem_cod cod(cod_opus);
  // Fed in 10-ms pieces, read in between, as stage 2 does.
  std::vector<unsigned char> stream;
  for (int b = 0; b < n / 160; ++b) {
    cod.process(x.data() + 160 * b, 160);
    const unsigned char* data;
    int len;
    cod.getdata2(&data, &len);
    stream.insert(stream.end(), data, data + len);
  }
  std::vector<std::vector<unsigned char>> packets;
  ASSERT_TRUE(split_records(stream.data(), static_cast<int>(stream.size()), &packets));
  // 16000 samples form 50 frames, but the last has no following sample, so (16000 − 1) / 320 = 49
  // packets.
  EXPECT_EQ(static_cast<size_t>((n - 1) / 320), packets.size());

  int err = 0;
  OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
  ASSERT_EQ(OPUS_OK, err);
  std::vector<float> y;
  for (const auto& p : packets) {
    float frame[320];
    const int got = opus_decode_float(dec, p.data(), static_cast<int>(p.size()), frame, 320, 0);
    ASSERT_EQ(320, got);
    y.insert(y.end(), frame, frame + 320);
  }
  opus_decoder_destroy(dec);
  // Best normalised correlation over the codec's small delay.
  double best = 0.0;
  // Lags up to 400 samples cover the codec's delay. Only the first 14000 input samples are
  // compared, so every lag has data to match.
  for (int lag = 0; lag < 400; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (int j = 0; j + lag < static_cast<int>(y.size()) && j < 14000; ++j) {
      const double a = x[j] / 32768.0, b = y[j + lag];
      xy += a * b;
      xx += a * a;
      yy += b * b;
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  EXPECT_GT(best, 0.8);
}

TEST(Codec, PacketsNeverOutgrowTheirLengthByte) {
  // Full-scale white noise asks for far more than the bit rate allows.
  std::vector<float> x = testsig::WhiteNoise(32000, 20000.0, 9);
  w6mem_cod cod(cod_opus);
  cod.process(x.data(), 32000);
  const unsigned char* data;
  int len;
  cod.getdata2(&data, &len);
  std::vector<std::vector<unsigned char>> packets;
  ASSERT_TRUE(split_records(data, len, &packets));
  // 32000 samples form 100 frames. The last one is unencoded, for the same reason as before, so 99
  // records.
  EXPECT_EQ(99u, packets.size());
  for (const auto& p : packets) EXPECT_LE(p.size(), 255u);
}

TEST(Codec, PauseHandsTheStreamOutAgainAndResumeNeedsAGap) {
  std::vector<float> x = testsig::Tone(100000, 300.0, 1000.0);
  w6mem_cod cod(cod_opus);
  // 3201 samples are ten full frames plus the one sample that lets the tenth be encoded.
  cod.process(x.data(), 3201);
  const unsigned char* data;
  int first = 0, again = 0;
  cod.getdata2(&data, &first);
  EXPECT_FALSE(cod.isneedresume()) << "not paused";
  cod.pause();
  cod.process(x.data(), 8000);
  EXPECT_FALSE(cod.isneedresume()) << "8000 samples since the pause are not more than the gap";
  // The 8001st sample since the pause crosses the gap, so a resume is now needed.
  cod.process(x.data(), 1);
  EXPECT_TRUE(cod.isneedresume());
  cod.resume();
  EXPECT_FALSE(cod.isneedresume());
  cod.getdata2(&data, &again);
  // After resume, getdata2 hands out the stream again from its first record, now longer than
  // before the pause.
  EXPECT_GT(again, first) << "after a pause the stream starts again from its first record";

  cod.pause();
  // nSamples tops the buffer up to exactly 96000 samples, which is not yet too long; one more
  // sample tips it over.
  cod.process(x.data(), 96000 - cod.nSamples);
  EXPECT_FALSE(cod.istoolong());
  EXPECT_FALSE(cod.isneedresume()) << "96000 samples buffered";
  cod.process(x.data(), 1);
  EXPECT_TRUE(cod.istoolong());

  // reset clears both the stream and the paused state.
  cod.reset();
  EXPECT_EQ(0, cod.getdatalen());
  EXPECT_FALSE(cod.bPaused);
}

}  // namespace

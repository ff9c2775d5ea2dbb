// Stage 2 end to end, through the exported w6ad2_* functions only: a talker
// on a 6-microphone circle says the tone word and a spoken command, and the
// events tell where the talker is, when speech starts and ends, and carry
// the command as Opus packets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <opus.h>

#include <gtest/gtest.h>

#include "include/plover.h"
#include "tests/frontend/stage/stage2/scene.h"
#include "tests/fuzz/stage2_events.h"
#include "tests/support/log_capture.h"

namespace {

using namespace stage2_scene;
using testing_support::LogCapture;

// Every scene renders the talker from this azimuth, and each direction check allows up to 15
// degrees of error around it.
constexpr double kTalkerDeg = 60.0;

// Event codes in arrival order, so tests can compare a whole sequence once the variable number of
// data events is removed.
std::vector<int> Codes(const std::vector<Event>& ev) {
  std::vector<int> c;
  for (const Event& e : ev) c.push_back(e.code);
  return c;
}

// One line per event, "[block] code payload", for SCOPED_TRACE so that any failure prints the
// whole run. Events with code 101 or 114 are shown by their byte count instead of their text.
std::string Describe(const std::vector<Event>& ev) {
  std::string s;
  for (const Event& e : ev) s += "[" + std::to_string(e.block) + "] " + std::to_string(e.code) + " " +
                                 (e.code == 101 || e.code == 114 ? std::to_string(e.data.size()) + " bytes" : e.Text()) +
                                 "\n";
  return s;
}

int Count(const std::vector<Event>& ev, int code) {
  return static_cast<int>(std::count_if(ev.begin(), ev.end(), [code](const Event& e) { return e.code == code; }));
}

// Index of the first event with `code` at or after `from`, or -1. Passing the previous match as
// `from` makes a chain of calls check the order of events, not just their presence.
int Find(const std::vector<Event>& ev, int code, int from = 0) {
  for (int i = from; i < static_cast<int>(ev.size()); ++i)
    if (ev[i].code == code) return i;
  return -1;
}

// Degrees between the direction text's azimuth and the talker's.
double AzimuthError(const std::string& text, double talkerDeg) {
  // If the text does not hold two numbers, 1000 is returned, which is far outside any tolerance a
  // test uses.
  float d = -1000.0f, e = 0.0f;
  if (std::sscanf(text.c_str(), "%f %f", &d, &e) != 2) return 1000.0;
  // The error wraps around the circle. For example, 350 against 60 gives a raw difference of 290,
  // and min(290, 70) reports 70 degrees.
  double diff = std::fmod(std::fabs(d - talkerDeg), 360.0);
  return std::min(diff, 360.0 - diff);
}

// The packet stream split into its length-byte records; false when a record
// overruns the stream.
bool SplitRecords(const std::vector<unsigned char>& s, std::vector<std::vector<unsigned char>>* packets) {
  // Each record is one length byte l followed by l bytes. For example, {2,a,b,1,c} yields {a,b}
  // and {c}, and {3,a} returns false. An empty stream returns true with no packets.
  size_t at = 0;
  while (at < s.size()) {
    const size_t l = s[at];
    if (at + 1 + l > s.size()) return false;
    packets->emplace_back(s.begin() + at + 1, s.begin() + at + 1 + l);
    at += 1 + l;
  }
  return true;
}

// Decoded back to the 16-bit scale.
std::vector<float> Decode(const std::vector<unsigned char>& stream) {
  std::vector<std::vector<unsigned char>> packets;
  std::vector<float> y;
  // A stream that does not split into whole records decodes to nothing, so the correlation check
  // that follows sees an empty signal and fails.
  if (!SplitRecords(stream, &packets)) return y;
  int err = 0;
  // The decoder runs at 16 kHz mono with 320-sample (20 ms) frames, matching the packets the codec
  // test decodes.
  OpusDecoder* dec = opus_decoder_create(16000, 1, &err);
  for (const auto& p : packets) {
    float frame[320];
    const int got = opus_decode_float(dec, p.data(), static_cast<int>(p.size()), frame, 320, 0);
    // Opus floats lie in [-1, 1]. Multiplying by 32768 returns them to the 16-bit scale that
    // Command() uses.
    for (int i = 0; i < got; ++i) y.push_back(frame[i] * 32768.0f);
  }
  opus_decoder_destroy(dec);
  return y;
}

// Highest normalised correlation of `ref` with any stretch of `y`.
double BestCorrelation(const std::vector<float>& ref, const std::vector<float>& y) {
  // rr is the reference's energy, computed once. Each lag then gives xy / sqrt(rr·yy), which does
  // not depend on gain, so a level change through the codec does not lower the score.
  double best = 0.0, rr = 0.0;
  for (float v : ref) rr += static_cast<double>(v) * v;
  const int n = static_cast<int>(ref.size());
  // Only non-negative lags are tried, so `y` must contain `ref` with some delay. When `y` is
  // shorter than `ref`, no lag fits and the result is 0.
  for (int lag = 0; lag + n <= static_cast<int>(y.size()); ++lag) {
    double xy = 0.0, yy = 0.0;
    for (int j = 0; j < n; ++j) {
      xy += static_cast<double>(ref[j]) * y[lag + j];
      yy += static_cast<double>(y[lag + j]) * y[lag + j];
    }
    if (yy > 0.0) best = std::max(best, xy / std::sqrt(rr * yy));
  }
  return best;
}

// Concatenates the payloads of every `code` event from index `from` onward, rebuilding the stream
// that the data events carried piece by piece.
std::vector<unsigned char> Joined(const std::vector<Event>& ev, int code, int from = 0) {
  std::vector<unsigned char> s;
  for (int i = from; i < static_cast<int>(ev.size()); ++i)
    if (ev[i].code == code) s.insert(s.end(), ev[i].data.begin(), ev[i].data.end());
  return s;
}

// Each test calls Open before it touches handle_. TearDown still frees and exits when Open was
// never reached, because w6ad2_free(nullptr) returns 0.
class Stage2Scene : public ::testing::Test {
 protected:
  void Open(bool rightSilCheck = true, int wordId = 0) {
    // The configuration directory is made before sysinit reads its path. As a member, cfg_
    // outlives TearDown, so the directory and its debug-environment setting last until the
    // instance is gone.
    cfg_ = std::make_unique<ConfigDir>(rightSilCheck, 1, wordId);
    ASSERT_EQ(0, w6ad2_sysinit(cfg_->path.c_str()));
    handle_ = w6ad2_create();
    ASSERT_NE(nullptr, handle_);
  }
  void TearDown() override {
    w6ad2_free(handle_);
    w6ad2_sysexit();
  }
  // Every block gets the same switches. The default block is 160 samples per microphone, which is
  // 10 ms at 16 kHz.
  std::vector<Event> Feed(const std::vector<float>& capture, Switches s, int block = 160) {
    return RunBlocks(handle_, capture, block, [s](int) { return s; });
  }

  std::unique_ptr<ConfigDir> cfg_;
  void* handle_ = nullptr;
  const std::vector<float> command_ = Command();
};

TEST_F(Stage2Scene, WakeWordAndCommandGiveTheTalkerAndTheSpeech) {
  // More than 16000 samples means over one second of command. A missing or short file stops the
  // test here, before the scene is built.
  ASSERT_GT(command_.size(), 16000u) << "tests/data/stage2/command.wav missing";
  Open();
  Track t(3);
  // One second of quiet before the word, a 0.1 s gap before the command, and 2 s of quiet
  // afterwards so that the end of speech can be detected.
  t.Quiet(1.0).Tones().Quiet(0.1).Speech(command_).Quiet(2.0);
  const std::vector<float> capture = Render(t.samples, kTalkerDeg, 10.0f, 5);
  Switches s;
  s.awake = 1;
  const std::vector<Event> ev = Feed(capture, s);
  SCOPED_TRACE(Describe(ev));

  const int pre = Find(ev, w6ad_awake_pre);
  ASSERT_GE(pre, 0);
  EXPECT_EQ(1, Count(ev, w6ad_awake_pre));
  EXPECT_LT(AzimuthError(ev[pre].Text(), kTalkerDeg), 15.0) << ev[pre].Text();
  const int cmd = Find(ev, w6ad_awake_cmd, pre);
  const int start = Find(ev, w6ad_vad_start, cmd);
  const int data = Find(ev, w6ad_vad_data, start);
  const int end = Find(ev, w6ad_vad_end, data);
  const int debug = Find(ev, w6ad_debug_audio, end);
  // The chain requires the wake events, then start, data, end and the debug audio, each found
  // after the one before it.
  ASSERT_TRUE(cmd > pre && start > cmd && data > start && end > data && debug > end);
  EXPECT_EQ(0, Count(ev, w6ad_vad_cancel));
  EXPECT_EQ(0, Count(ev, w6ad_awake_nocmd));
  EXPECT_LT(AzimuthError(ev[start].Text(), kTalkerDeg), 15.0) << ev[start].Text();

  // The delivered stream is the whole utterance, the same one the debug
  // event carries, and it holds the command.
  const std::vector<unsigned char> delivered = Joined(ev, w6ad_vad_data);
  std::vector<std::vector<unsigned char>> packets;
  ASSERT_TRUE(SplitRecords(delivered, &packets));
  // The debug event's payload must equal the concatenation of every data event, byte for byte.
  EXPECT_EQ(ev[debug].data, delivered);
  EXPECT_GT(BestCorrelation(command_, Decode(delivered)), 0.6);

  // Data events wait for more than 100 bytes, except the flush at the end.
  for (int i = start; i < end - 1; ++i)
    if (ev[i].code == w6ad_vad_data) {
      EXPECT_GT(ev[i].data.size(), 100u) << "event " << i;
    }

  // The detector's energies come back as whole numbers.
  const float threshold = w6ad2_getenergy_Threshold(handle_);
  EXPECT_GT(threshold, 0.0f);
  EXPECT_EQ(std::trunc(threshold), threshold);
  EXPECT_EQ(std::trunc(w6ad2_getenergy_Lastframe(handle_)), w6ad2_getenergy_Lastframe(handle_));

  // A block of 0 bytes after a block with events leaves none.
  ASSERT_EQ(0, w6ad2_putaudiodata2(handle_, reinterpret_cast<const char*>(capture.data()), 0, 0, 1, 0, 0));
  w6ad_msg_block** msgs = nullptr;
  // count starts at -1 so the check shows that getmsg2 overwrote it with 0, rather than leaving it
  // unchanged.
  int count = -1;
  w6ad2_getmsg2(handle_, &msgs, &count);
  EXPECT_EQ(0, count);
}

TEST_F(Stage2Scene, BlocksOfAnySizeGiveTheSameEvents) {
  Open();
  Track t(3);
  t.Quiet(1.0).Tones().Quiet(0.1).Speech(command_).Quiet(2.0);
  const std::vector<float> capture = Render(t.samples, kTalkerDeg, 10.0f, 5);
  Switches s;
  s.awake = 1;
  // A block of 250 samples lines up with neither the 160-sample step nor the codec's 320-sample
  // frames. The number of data events may change with the block size, so those events are dropped
  // before comparing.
  std::vector<int> codes = Codes(Feed(capture, s, 250));
  codes.erase(std::remove(codes.begin(), codes.end(), w6ad_vad_data), codes.end());
  EXPECT_EQ((std::vector<int>{w6ad_awake_pre, w6ad_awake_cmd, w6ad_vad_start, w6ad_vad_end, w6ad_debug_audio}),
            codes);
}

TEST_F(Stage2Scene, WithoutAwakeACandidateStillSteersAndCancelsTheRequest) {
  Open();
  Track t(4);
  // Here the command comes before the tone word, so the first request opens before any direction
  // is known.
  t.Quiet(1.0).Speech(command_).Quiet(0.1).Tones().Quiet(2.0);
  const std::vector<float> capture = Render(t.samples, kTalkerDeg, 10.0f, 6);
  Switches s;
  s.awake = 0;
  s.asr = 1;
  const std::vector<Event> ev = Feed(capture, s);
  SCOPED_TRACE(Describe(ev));
  // With the awake switch off, none of the wake-related events and no debug audio may appear.
  for (int code : {w6ad_awake_pre, w6ad_awake_cmd, w6ad_awake_nocmd, w6ad_sleep, w6ad_debug_audio})
    EXPECT_EQ(0, Count(ev, code)) << code;
  const int first = Find(ev, w6ad_vad_start);
  ASSERT_GE(first, 0);
  EXPECT_EQ("181.000000 0.000000", ev[first].Text()) << "the beam has not been steered yet";
  const int cancel = Find(ev, w6ad_vad_cancel, first);
  ASSERT_GT(cancel, first) << "the candidate cancels the open request";
  const int again = Find(ev, w6ad_vad_start, cancel);
  ASSERT_GT(again, cancel);
  EXPECT_LT(AzimuthError(ev[again].Text(), kTalkerDeg), 15.0) << "re-steered: " << ev[again].Text();
}

TEST_F(Stage2Scene, ARequestWithoutWakeWordIsDeliveredWhole) {
  Open();
  Track t(5);
  t.Quiet(1.0).Speech(command_).Quiet(1.5);
  const std::vector<float> capture = Render(t.samples, kTalkerDeg, 10.0f, 7);
  Switches s;
  s.awake = 1;
  s.asr = 1;
  const std::vector<Event> ev = Feed(capture, s);
  SCOPED_TRACE(Describe(ev));
  std::vector<int> codes = Codes(ev);
  const int data = Count(ev, w6ad_vad_data);
  // At least two data events are needed so that the more-than-100-bytes rule below is checked on
  // one event that is not the final flush.
  ASSERT_GE(data, 2);
  codes.erase(std::remove(codes.begin(), codes.end(), w6ad_vad_data), codes.end());
  EXPECT_EQ((std::vector<int>{w6ad_vad_start, w6ad_vad_end}), codes);
  const int end = Find(ev, w6ad_vad_end);
  for (int i = 0; i < end - 1; ++i)
    if (ev[i].code == w6ad_vad_data) {
      EXPECT_GT(ev[i].data.size(), 100u) << "event " << i;
    }
  EXPECT_GT(BestCorrelation(command_, Decode(Joined(ev, w6ad_vad_data))), 0.6);
}

TEST_F(Stage2Scene, DroppingTheRequestMidwayCancelsIt) {
  Track t(5);
  t.Quiet(1.0).Speech(command_).Quiet(1.5);
  const std::vector<float> capture = Render(t.samples, kTalkerDeg, 10.0f, 7);
  // The block halfway through the command: 16000 samples of leading quiet plus half the command,
  // divided by 160 samples per block. A 32000-sample command would give block 200.
  const int dropAt = (16000 + static_cast<int>(command_.size()) / 2) / 160;
  Open();
  LogCapture log;
  const std::vector<Event> ev = RunBlocks(handle_, capture, 160, [dropAt](int b) {
    Switches s;
    // asr stays 1 before dropAt and is 0 from dropAt onward.
    s.asr = b < dropAt ? 1 : 0;
    return s;
  });
  SCOPED_TRACE(Describe(ev));
  const int start = Find(ev, w6ad_vad_start);
  ASSERT_GE(start, 0);
  const int cancel = Find(ev, w6ad_vad_cancel, start);
  ASSERT_GT(cancel, start);
  EXPECT_GE(ev[cancel].block, dropAt);
  EXPECT_EQ(0, Count(ev, w6ad_vad_end));
  // A cancel ends the request for good: no later data event may follow it.
  EXPECT_EQ(-1, Find(ev, w6ad_vad_data, cancel)) << "nothing delivered after the cancel";
  EXPECT_TRUE(log.Has("---------------------Vad Cancel With No Asr Flag "));
}

// 7.4 s of continuous talk: the command five times with short pauses.
Track LongTalk(const std::vector<float>& command, bool wakeWordFirst) {
  Track t(6);
  t.Quiet(1.0);
  if (wakeWordFirst) t.Tones().Quiet(0.1);
  for (int i = 0; i < 5; ++i) t.Speech(command).Quiet(0.1);
  t.Quiet(1.5);
  return t;
}

TEST_F(Stage2Scene, ALongRequestIsCancelledButALongWakeUtteranceIsNot) {
  Open();
  {
    const std::vector<float> capture = Render(LongTalk(command_, false).samples, kTalkerDeg, 10.0f, 8);
    Switches s;
    s.awake = 1;
    s.asr = 1;
    LogCapture log;
    const std::vector<Event> ev = Feed(capture, s);
    SCOPED_TRACE(Describe(ev));
    // The cancel is searched for from the first start, so a cancel of some earlier request cannot
    // satisfy the check.
    const int cancel = Find(ev, w6ad_vad_cancel, Find(ev, w6ad_vad_start));
    ASSERT_GT(cancel, 0);
    // The codec holds the utterance from 100 ms before its first speech.
    EXPECT_GT(ev[cancel].block, 100 + 96000 / 160 - 20);
    EXPECT_EQ(0, Count(ev, w6ad_vad_end));
    EXPECT_TRUE(log.Has("---------------------Vad Cancel ASR Too Long")) << log.Dump();
  }
  {
    // The same long talk preceded by the tone word, with asr off, must run to a normal end.
    const std::vector<float> capture = Render(LongTalk(command_, true).samples, kTalkerDeg, 10.0f, 9);
    Switches s;
    s.awake = 1;
    LogCapture log;
    const std::vector<Event> ev = Feed(capture, s);
    SCOPED_TRACE(Describe(ev));
    EXPECT_EQ(0, Count(ev, w6ad_vad_cancel));
    EXPECT_EQ(1, Count(ev, w6ad_vad_end));
    EXPECT_EQ(1, Count(ev, w6ad_debug_audio));
    EXPECT_FALSE(log.Contains("Too Long"));
  }
}

TEST_F(Stage2Scene, AWakeWordWithoutCommandResumesWhenTheTalkerGoesOn) {
  Open(/*rightSilCheck=*/false);  // the no-command decision falls on the word's end
  Track t(7);
  // Two commands with a 0.1 s gap keep the talker going after the no-command decision.
  t.Quiet(1.0).Tones().Quiet(0.1).Speech(command_).Quiet(0.1).Speech(command_).Quiet(1.5);
  const std::vector<float> capture = Render(t.samples, kTalkerDeg, 10.0f, 10);
  Switches s;
  s.awake = 1;
  LogCapture log;
  const std::vector<Event> ev = Feed(capture, s);
  SCOPED_TRACE(Describe(ev));
  const int pre = Find(ev, w6ad_awake_pre);
  const int nocmd = Find(ev, w6ad_awake_nocmd, pre);
  ASSERT_TRUE(pre >= 0 && nocmd > pre);
  const int start = Find(ev, w6ad_vad_start, nocmd);
  ASSERT_GT(start, nocmd);
  // Held for more than 8000 samples of further speech.
  EXPECT_GT(ev[start].block - ev[nocmd].block, 8000 / 160);
  EXPECT_TRUE(log.Has("---------------------Vad Output with awake and too long"));
  const int data = Find(ev, w6ad_vad_data, start);
  const int debug = Find(ev, w6ad_debug_audio, start);
  ASSERT_TRUE(data > start && debug > data);
  // The first data event starts from the first packet of the utterance.
  const std::vector<unsigned char>& all = ev[debug].data;
  ASSERT_GE(all.size(), ev[data].data.size());
  // The first data event must be a prefix of the debug stream, so delivery starts from the
  // utterance's first packet.
  EXPECT_TRUE(std::equal(ev[data].data.begin(), ev[data].data.end(), all.begin()));
  EXPECT_EQ(all, Joined(ev, w6ad_vad_data, start));
}

TEST_F(Stage2Scene, TheSleepWordAloneGivesOneSleepEvent) {
  // Word entry id 1 makes the tone word the sleep word, according to ConfigDir.
  Open(/*rightSilCheck=*/true, /*wordId=*/1);
  Track t(11);
  t.Quiet(1.0).Tones().Quiet(2.0);
  const std::vector<float> capture = Render(t.samples, kTalkerDeg, 10.0f, 14);
  Switches s;
  s.awake = 1;
  s.sleep = 1;
  const std::vector<Event> ev = Feed(capture, s);
  SCOPED_TRACE(Describe(ev));
  // A sleep word is no wake word: no request opens, nothing is delivered.
  ASSERT_EQ((std::vector<int>{w6ad_sleep}), Codes(ev));
  EXPECT_LT(AzimuthError(ev[0].Text(), kTalkerDeg), 15.0) << ev[0].Text();
}

TEST_F(Stage2Scene, ResetForgetsTheOpenRequestWithoutAnEvent) {
  Open();
  Track t(12);
  t.Quiet(1.0).Speech(command_).Quiet(1.5);
  const std::vector<float> capture = Render(t.samples, kTalkerDeg, 10.0f, 15);
  // Block a third of the way into the command, worked out as for dropAt: quiet plus a third of the
  // command, divided by 160.
  const int resetAt = (16000 + static_cast<int>(command_.size()) / 3) / 160;
  LogCapture log;
  Switches s;
  s.asr = 1;
  // Only the blocks before resetAt are fed. By then exactly one request must have opened.
  std::vector<Event> ev = RunBlocks(handle_, std::vector<float>(capture.begin(), capture.begin() + resetAt * 160 * kMics),
                                    160, [s](int) { return s; });
  ASSERT_EQ(1, Count(ev, w6ad_vad_start)) << Describe(ev);
  EXPECT_EQ(0, w6ad2_reset(handle_));
  // The rest of the capture goes to the same handle after the reset.
  ev = RunBlocks(handle_, std::vector<float>(capture.begin() + resetAt * 160 * kMics, capture.end()), 160,
                 [s](int) { return s; });
  SCOPED_TRACE(Describe(ev));
  // The rest of the command is heard as a new request; the first one was
  // dropped without an end or a cancel, which the event log points out.
  EXPECT_EQ(1, Count(ev, w6ad_vad_start));
  EXPECT_EQ(0, Count(ev, w6ad_vad_cancel));
  EXPECT_TRUE(log.Has("---------------------ASRFLAG ERRORERROR")) << log.Dump();
}

TEST_F(Stage2Scene, AFailedMicrophoneIsPrunedForThisAndLaterInstances) {
  // The capture starts before Open, so the beam-microphone line logged when the instance is
  // created is included.
  LogCapture log;
  Open();
  EXPECT_TRUE(log.Has("w6mem2 beam microphones: 0,1,2,3,4,5"));
  Track t(8);
  t.Quiet(1.0).Tones().Quiet(1.0);
  std::vector<float> marks(kMics, 1.0f);
  marks[2] = 0.0f;
  std::vector<float> capture = Render(t.samples, kTalkerDeg, 10.0f, 11, marks);
  // The failed microphone hears only loud hum: it must not reach the beam.
  for (size_t j = 1; j < capture.size() / kMics; ++j)
    capture[j * kMics + 2] = 20000.0f * static_cast<float>(std::sin(0.07 * j));
  Switches s;
  s.awake = 1;
  const std::vector<Event> ev = Feed(capture, s);
  EXPECT_TRUE(log.Has("Detect Err Mic 2"));
  EXPECT_FALSE(log.Contains("Detect Err Mic 0"));
  EXPECT_TRUE(log.Has("w6mem2 beam microphones: 0,1,3,4,5"));
  const int pre = Find(ev, w6ad_awake_pre);
  ASSERT_GE(pre, 0) << Describe(ev);
  EXPECT_LT(AzimuthError(ev[pre].Text(), kTalkerDeg), 15.0) << ev[pre].Text();

  // A later instance starts with the pruned list.
  w6ad2_free(handle_);
  log.Lines();
  // A fresh capture holds only the lines from the later create, so the pruned list it reports
  // comes from the stored state.
  LogCapture later;
  handle_ = w6ad2_create();
  ASSERT_NE(nullptr, handle_);
  EXPECT_TRUE(later.Has("w6mem2 beam microphones: 0,1,3,4,5")) << later.Dump();
}

TEST_F(Stage2Scene, PruningStopsAtTwoMicrophonesSoEveryLaterInstanceStillWakes) {
  // As the fuzzer met it: one instance's marks leave microphones 0 and 1, a
  // later one's would leave 0 alone, over which no localiser can be built.
  // That instance and every one after it must still be made and still wake.
  Open();
  struct Step {
    std::vector<float> marks;
    const char* beamAfter;
    const char* note;  // the log line that says why the list stayed
  };
  // Step 1 prunes to 0,1. Step 2 would leave only 0 and is refused with the note. Step 3 marks
  // everything good, yet the list stays 0,1: a good mark does not add a microphone back.
  const Step steps[] = {
      {{1, 1, 0, 0, 0, 0}, "0,1", ""},
      {{1, 0, 0, 0, 0, 0}, "0,1", "Only 1 beam microphones would be left, fewer than 2; the beam keeps all 2"},
      {{1, 1, 1, 1, 1, 1}, "0,1", ""},
  };
  unsigned seed = 20;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.beamAfter);
    LogCapture log;
    // The first step uses the handle from Open. Later steps start with handle_ null and create
    // their own.
    if (handle_ == nullptr) handle_ = w6ad2_create();
    ASSERT_NE(nullptr, handle_) << log.Dump();
    Track t(seed);
    t.Quiet(1.0).Tones().Quiet(1.0);
    Switches s;
    s.awake = 1;
    // The same seed drives both the track and the noise, then moves on, so each step hears a
    // different scene.
    const std::vector<Event> ev = Feed(Render(t.samples, kTalkerDeg, 10.0f, seed++, step.marks), s);
    EXPECT_GE(Find(ev, w6ad_awake_pre), 0) << Describe(ev) << log.Dump();
    EXPECT_FALSE(log.Contains("could not be built")) << log.Dump();
    if (*step.note != '\0') {
      EXPECT_TRUE(log.Has(step.note)) << log.Dump();
    }
    // After each step a separate create reads the list the store now holds. handle_ is cleared
    // each time so TearDown has nothing left to free.
    w6ad2_free(handle_);
    handle_ = nullptr;
    LogCapture next;
    handle_ = w6ad2_create();
    ASSERT_NE(nullptr, handle_) << next.Dump();
    EXPECT_TRUE(next.Has(std::string("w6mem2 beam microphones: ") + step.beamAfter)) << next.Dump();
    w6ad2_free(handle_);
    handle_ = nullptr;
  }
}

TEST_F(Stage2Scene, MicrophonesAllMarkedFailedAreKept) {
  Open();
  Track t(9);
  t.Quiet(0.2);
  LogCapture log;
  // With every mark 0, each microphone is reported failed, and the list is kept rather than pruned
  // to nothing.
  Feed(Render(t.samples, kTalkerDeg, 10.0f, 12, std::vector<float>(kMics, 0.0f)), Switches());
  EXPECT_TRUE(log.Has("Detect Err Mic 5"));
  EXPECT_TRUE(log.Contains("Every beam microphone is marked failed")) << log.Dump();
  EXPECT_FALSE(log.Contains("w6mem2 beam microphones"));
}

TEST_F(Stage2Scene, StatusLinesOnChangeAndEveryFiftySeconds) {
  Open();
  Track t(10);
  t.Quiet(0.1);
  const std::vector<float> block = Render(t.samples, kTalkerDeg, 10.0f, 13);
  const char* bytes = reinterpret_cast<const char*>(block.data());
  // 0.1 s at 16 kHz is 1600 samples per microphone. Six interleaved float channels make 38400
  // bytes.
  const int size = static_cast<int>(block.size() * sizeof(float));  // 1600 samples
  LogCapture log;
  w6ad2_putaudiodata2(handle_, bytes, size, 0, 1, 0, 0);
  EXPECT_TRUE(log.Has("w6status Changed ---- AwakeFlag:true SleepFlag:false AsrFlag:false AecFlag:false"))
      << log.Dump();
  w6ad2_putaudiodata2(handle_, bytes, size, 0, 1, 0, 2);  // 2 is off, yet a change
  EXPECT_TRUE(log.Has("w6status Changed ---- AwakeFlag:true SleepFlag:false AsrFlag:false AecFlag:false"));
  int changed = 0;
  // rfind(prefix, 0) == 0 tests whether the line starts with "w6status Changed".
  for (const auto& l : log.Lines()) changed += l.text.rfind("w6status Changed", 0) == 0;
  EXPECT_EQ(2, changed);
  // 500 blocks of 1600 samples make exactly 800000: not yet more than 50 s.
  for (int b = 0; b < 500; ++b) w6ad2_putaudiodata2(handle_, bytes, size, 0, 1, 0, 2);
  EXPECT_FALSE(log.Contains("w6status Cur"));
  // One more block takes the total past 800000 samples, which is 50 s at 16000 Hz. Only then does
  // the periodic status line appear.
  w6ad2_putaudiodata2(handle_, bytes, size, 0, 1, 0, 2);
  EXPECT_TRUE(log.Has("w6status Cur ---- AwakeFlag:true SleepFlag:false AsrFlag:false AecFlag:false"));
}

TEST(Stage2Api, CreateNeedsAStoreAndOneInstanceAtATime) {
  LogCapture log;
  // No store has been initialised yet, so create fails.
  EXPECT_EQ(nullptr, w6ad2_create());
  EXPECT_EQ(0, w6ad2_free(nullptr));
  // msgs is set to a non-null value so the check below shows that getmsg2 clears it even for a
  // null handle.
  w6ad_msg_block** msgs = reinterpret_cast<w6ad_msg_block**>(&log);
  int count = -1;
  EXPECT_EQ(-1, w6ad2_getmsg2(nullptr, &msgs, &count));
  EXPECT_EQ(nullptr, msgs);
  EXPECT_EQ(0, count);
  EXPECT_EQ(-1, w6ad2_putaudiodata2(nullptr, "", 0, 0, 1, 0, 0));
  EXPECT_EQ(-1, w6ad2_sysinit(nullptr));
  ConfigDir cfg;
  ASSERT_EQ(0, w6ad2_sysinit(cfg.path.c_str()));
  void* first = w6ad2_create();
  ASSERT_NE(nullptr, first);
  EXPECT_TRUE(log.Has("---------------------------------------------initok"));
  EXPECT_TRUE(std::filesystem::is_directory(cfg.debugDir)) << "the debug directory is created";
  EXPECT_TRUE(std::filesystem::is_empty(cfg.debugDir)) << "and left empty";
  // A second instance is refused while the first one exists.
  EXPECT_EQ(nullptr, w6ad2_create());
  EXPECT_EQ(-1, w6ad2_sysexit()) << "the instance still uses the store";
  w6ad2_free(first);
  // Once the first instance is freed, a new one can be created.
  void* second = w6ad2_create();
  EXPECT_NE(nullptr, second);
  w6ad2_free(second);
  w6ad2_sysexit();
}

// Capture far beyond any full scale (what a fuzzed block held: one -inf and
// values of -2.4e30 among quiet samples, after a block of the scene) gives
// energies no int holds: they saturate instead of converting undefined, and
// the events stay well-formed. Then a block of nothing but not-a-number.
TEST_F(Stage2Scene, EnergiesOfCaptureFarBeyondFullScaleSaturate) {
  Open();
  const std::vector<float> scene = Render(Track(5).Quiet(0.3).samples, 60.0, 20.0f, 7);
  ASSERT_GE(scene.size(), static_cast<size_t>(640 * kMics));
  // The first 320 samples per microphone of the scene, fed with different switches to warm the
  // instance up.
  std::vector<float> block(scene.begin(), scene.begin() + 320 * kMics);
  const int bytes = static_cast<int>(block.size() * 4);
  EXPECT_EQ(0, w6ad2_putaudiodata2(handle_, reinterpret_cast<const char*>(block.data()), bytes, 0, 0, 1, 0));
  block.assign(scene.begin() + 320 * kMics, scene.begin() + 640 * kMics);
  // Interleaved index 43 is sample 7 of microphone 1 (7 × 6 + 1). Indices 48 to 66 cover samples 8
  // to 10 on every microphone and sample 11 on microphone 0.
  block[43] = -std::numeric_limits<float>::infinity();
  for (int i = 48; i < 67; ++i) block[i] = -2.396108e30f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> allNan(320 * kMics, nan);
  for (const std::vector<float>* b : {static_cast<const std::vector<float>*>(&block), &allNan}) {
    EXPECT_EQ(0, w6ad2_putaudiodata2(handle_, reinterpret_cast<const char*>(b->data()), bytes, 0, 1, 0, 1));
    w6ad_msg_block** msgs = nullptr;
    int count = -1;
    EXPECT_EQ(0, w6ad2_getmsg2(handle_, &msgs, &count));
    for (int i = 0; i < count; ++i) EXPECT_TRUE(stage2_events::WellFormed(msgs[i])) << "event " << msgs[i]->msg;
    for (const float e : {w6ad2_getenergy_Lastframe(handle_), w6ad2_getenergy_Threshold(handle_)}) {
      EXPECT_FALSE(std::isnan(e));
      EXPECT_EQ(std::trunc(e), e);
      // 2147483648 is 2^31, the largest magnitude an int's range reaches, so the energies must
      // stay within it.
      EXPECT_LE(std::fabs(e), 2147483648.0f);
    }
  }
}

}  // namespace

/*
 * Runs the stage-2 wake pipeline on interleaved float blocks: conversion, joining into whole
 * frames, beamforming, word detection, voice activity detection and encoding. Each call's results
 * become a heap-allocated event list. ProcessData frees the previous events, converts the bytes,
 * prunes failed microphones once and hands whole frames to ProcessFrames. ProcessFrames drives the
 * utterance state kept in asr_req, speech_on, utt_open, utt_cancel and wake_utt. A detected word
 * resets that state, steers the beam and replays recent audio, so the onset reaches the VAD.
 * GetMsgLst exposes the event array until the next ProcessData.
 */
#include "frontend/stage/stage2/w6mem2.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "frontend/stage/common/w6_mic_check.h"
#include "frontend/stage/common/w6_slots.h"
#include "frontend/stage/common/w6_debug_dir.h"

namespace {

using w6common::kLogError;
using w6common::kLogInfo;
using w6common::log_line;

// Audio kept before a wake word when the beam is re-steered to its talker:
// 20 frames, so the detector hears the onset.
constexpr int kPreWordSamples = 3200;
// The pipeline's ring holds 10 s.
constexpr int kRingSamples = 160000;
// Status lines repeat after this many samples of unchanged switches (50 s).
constexpr int64_t kStatusSamples = 800000;
// Data events wait until more than this many bytes are pending.
constexpr int kDataEventBytes = 100;

const char* tf(int v) { return v == 1 ? "true" : "false"; }

// Which microphones the beam and the wake pipeline use: after a pruning this
// is the line that tells a failed microphone from a quiet talker.
void log_beam_mics(const w6_mic_info* list) {
  std::string ids;
  // For example, ids 0, 2 and 5 give "0,2,5".
  for (int i = 0; i < list->num; ++i) ids += (i ? "," : "") + std::to_string(list->ids[i]);
  log_line(kLogInfo, "w6mem2 beam microphones: %s", ids.c_str());
}

}  // namespace

static_assert(sizeof(w6ad_msg) == sizeof(int), "event codes are ints");

w6mem2::w6mem2(w6sto2* store)
    : pSto(store),
      nSlot(store->mic_num),
      recent(store->mic_num, 80000),
      carry(store->mic_num, 160),
      joined(store->mic_num, 0),
      debugDir(w6_debug_dir()) {
  // Input is read into the aec_mics slots, while the beam and the detector are built over sl_mics,
  // which CheckMics may shrink later.
  pIn = new w6mem_i(nSlot, in_float, pSto->aec_mics);
  log_beam_mics(pSto->sl_mics);
  pVbv = new w6mem_vbv3(nSlot, pSto->mic_pos, pSto->mic_delay, pSto->sl_mics, pSto->dnn_path.c_str(),
                        pSto->pho_path.c_str());
  pVbv->SetWords(pSto->words, pSto->words_num);
  pBf = new w6mem_bf(nSlot, pSto->mic_pos, pSto->mic_delay, pSto->sl_mics);
  pVad = new w6mem_vad2();
  pCod = new w6mem_cod(pSto->codec ? cod_opus : cod_raw);
  w6_mkdir(debugDir.c_str());
  // The array starts with room for nMsgCap pointers and AddMsg grows it; entries from nMsg on are
  // not set.
  ppMsg = new w6ad_msg_block*[nMsgCap];
  log_line(kLogInfo, "---------------------------------------------initok");
}

w6mem2::~w6mem2() {
  delete pIn;
  delete pVbv;
  delete pBf;
  delete pVad;
  delete pCod;
  // FreeMsgs runs before delete[] because the array owns each block and each block's data.
  FreeMsgs();
  delete[] ppMsg;
}

void w6mem2::FreeMsgs() {
  for (int i = 0; i < nMsg; ++i) {
    delete[] ppMsg[i]->data;
    delete ppMsg[i];
  }
  nMsg = 0;
}

void w6mem2::AddMsg(int code, const void* data, int len) {
  if (nMsg >= nMsgCap) {
    // Only the pointer array grows; the existing blocks move by pointer and keep their addresses.
    const int grown = w6_grow_twice(static_cast<long long>(nMsg) + 1);
    if (grown < 0) {
      log_line(kLogError, "w6mem2: event %d dropped: the event list cannot grow beyond %d", code, nMsg);
      return;
    }
    w6ad_msg_block** bigger = new w6ad_msg_block*[grown];
    std::memcpy(bigger, ppMsg, sizeof(*ppMsg) * static_cast<size_t>(nMsg));
    delete[] ppMsg;
    ppMsg = bigger;
    nMsgCap = grown;
  }
  w6ad_msg_block* m = new w6ad_msg_block;
  m->msg = static_cast<w6ad_msg>(code);
  // A non-positive length allocates nothing, so an event without payload has len 0 and data null.
  m->len = len > 0 ? len : 0;
  m->data = nullptr;
  if (m->len > 0) {
    m->data = new unsigned char[m->len];
    std::memcpy(m->data, data, static_cast<size_t>(m->len));
  }
  ppMsg[nMsg++] = m;
}

void w6mem2::AddText(int code) {
  const char* text = pBf->getinfo_sl();
  // The length includes the terminating zero, so the receiver gets a complete C string.
  AddMsg(code, text, static_cast<int>(std::strlen(text)) + 1);
}

void w6mem2::AddAudio(int code) {
  const unsigned char* data = nullptr;
  int len = 0;
  pCod->getdata2(&data, &len);
  AddMsg(code, data, len);
}

void w6mem2::ResetAsr() {
  // An open, uncancelled utterance is closed with a cancel event, so every vad_start the caller
  // saw is followed by an end or a cancel.
  if (utt_open && !utt_cancel) AddMsg(w6ad_vad_cancel, nullptr, 0);
  asr_req = speech_on = utt_open = utt_cancel = wake_utt = false;
  pVad->reset();
  pCod->reset();
  pBf->reset();
}

// Unlike ResetAsr, this sends no event and leaves utt_cancel, wake_utt and the beam as they are.
int w6mem2::Reset() {
  pVad->reset();
  pCod->reset();
  asr_req = utt_open = speech_on = false;
  return 0;
}

void w6mem2::BuildBeamAndPipeline() {
  // The old pipeline goes first: only one may exist at a time.
  delete pVbv;
  pVbv = nullptr;
  // The beam goes too, since it was built over the old sl_mics.
  delete pBf;
  log_beam_mics(pSto->sl_mics);
  pVbv = new w6mem_vbv3(nSlot, pSto->mic_pos, pSto->mic_delay, pSto->sl_mics, pSto->dnn_path.c_str(),
                        pSto->pho_path.c_str());
  pVbv->SetWords(pSto->words, pSto->words_num);
  pBf = new w6mem_bf(nSlot, pSto->mic_pos, pSto->mic_delay, pSto->sl_mics);
}

void w6mem2::CheckMics(float* const* slots) {
  // The store's list is shared: later instances start without the failed ones.
  // The wake pipeline's localiser tells a direction only from two
  // microphones apart; over one it cannot be built at all.
  if (w6_prune_failed_mics(slots, pSto->aec_mics, pSto->sl_mics, 2)) BuildBeamAndPipeline();
}

void w6mem2::StatusLine(int n, int aec, int awake, int sleep, int asr) {
  // With unchanged switches and 1600-sample blocks, the "Cur" line appears once the count passes
  // 800000, after 501 blocks (801600 samples).
  if (aec == nLastFlags[0] && awake == nLastFlags[1] && sleep == nLastFlags[2] && asr == nLastFlags[3]) {
    nStatusSamples += n;
    if (nStatusSamples > kStatusSamples) {
      log_line(kLogInfo, "w6status Cur ---- AwakeFlag:%s SleepFlag:%s AsrFlag:%s AecFlag:%s", tf(awake), tf(sleep),
               tf(asr), tf(aec));
      nStatusSamples = 0;
    }
    return;
  }
  nLastFlags[0] = aec;
  nLastFlags[1] = awake;
  nLastFlags[2] = sleep;
  nLastFlags[3] = asr;
  log_line(kLogInfo, "w6status Changed ---- AwakeFlag:%s SleepFlag:%s AsrFlag:%s AecFlag:%s", tf(awake), tf(sleep),
           tf(asr), tf(aec));
}

int w6mem2::ProcessData(const char* bytes, int count, int aec, int awake, int sleep, int asr, int hotword) {
  // The previous call's events are freed first, so the pointers from GetMsgLst stay valid only
  // until this call.
  FreeMsgs();
  if (count <= 0 || bytes == nullptr) return 0;
  const bool aec1 = aec == 1, awake1 = awake == 1, sleep1 = sleep == 1, asr1 = asr == 1, hot1 = hotword == 1;
  // asr_req is sticky: only the start of a speech segment, ResetAsr, Reset or a segment's end
  // lowers it.
  if (asr1) asr_req = true;

  float** slots = nullptr;
  int n = 0;
  pIn->process(reinterpret_cast<const uint8_t*>(bytes), count, &slots, &n);
  // The microphone check runs on the first non-empty block only.
  if (check_pending && n > 0) {
    check_pending = false;
    CheckMics(slots);
  }
  // The status line runs before the empty-block return, so switch changes are logged even without
  // audio.
  StatusLine(n, aec, awake, sleep, asr);
  if (n <= 0) return 0;

  // The beam and the detector take whole frames: samples short of one wait
  // for the next block.
  float* const* work = slots;
  int whole = n;
  // If nFrame were 160, nCarry = 40 and n = 300 would give total 340, whole 320, and 20 samples
  // kept for the next call.
  if (nCarry > 0 || n % nFrame != 0) {
    const int total = nCarry + n;
    if (!joined.Reserve(total)) return 0;
    float** rows = joined.Rows();
    float** kept = carry.Rows();
    const w6_mic_info* aecList = pSto->aec_mics;
    whole = total - total % nFrame;
    // Only the aec_mics rows are joined and carried; the other rows of `joined` are not filled
    // here.
    for (int i = 0; i < aecList->num; ++i) {
      const int id = aecList->ids[i];
      std::memcpy(rows[id], kept[id], sizeof(float) * static_cast<size_t>(nCarry));
      std::memcpy(rows[id] + nCarry, slots[id], sizeof(float) * static_cast<size_t>(n));
      std::memcpy(kept[id], rows[id] + whole, sizeof(float) * static_cast<size_t>(total - whole));
    }
    nCarry = total - whole;
    work = rows;
  }
  // With less than a frame in total, everything waits in `carry`.
  if (whole == 0) return 0;
  return ProcessFrames(work, whole, aec1, awake1, sleep1, asr1, hot1);
}

int w6mem2::ProcessFrames(float* const* slots, int n, bool aec1, bool awake1, bool sleep1, bool asr1, bool hot1) {
  float* beam = nullptr;
  int beamCount = 0;
  pBf->process(slots, n, &beam, &beamCount);
  const int flags = pVbv->Process(slots, n, utt_open, aec1, 0, 0, 0);
  // The tests below use the word types as 1 wake, 2 sleep and 3 hotword.
  const int type = pVbv->pWord != nullptr ? pVbv->pWord->WordType : 0;

  // A candidate is a word onset not cancelled in the same result, and it acts whatever the
  // switches say.
  const bool candidate = (flags & W6_VT_PRE) && !(flags & W6_VT_CANCEL);
  const bool wake_pre = awake1 && candidate && type == 1;
  const bool nocmd_wake = awake1 && (flags & W6_VT_NOCMD) && type == 1;
  const bool cmd_wake = awake1 && (flags & W6_VT_CMD) && type == 1;
  const bool nocmd_sleep = sleep1 && (flags & W6_VT_NOCMD) && type == 2;
  const bool cmd_sleep = sleep1 && (flags & W6_VT_CMD) && type == 2;
  const bool nocmd_hot = hot1 && (flags & W6_VT_NOCMD) && type == 3;
  const bool cmd_hot = hot1 && (flags & W6_VT_CMD) && type == 3;
  const bool any_nocmd = nocmd_wake || nocmd_sleep || nocmd_hot;
  const bool any_cmd = cmd_wake || cmd_sleep || cmd_hot;

  bool force = false;
  if (candidate) {
    ResetAsr();
    const WordDetInfo* det = pVbv->pDetInfo;
    if (det != nullptr) pBf->steer(det->Direction[0], det->Direction[1], 1);
    // Whole frames from 200 ms before the word, within the pipeline's ring.
    long long u = (det != nullptr ? det->StartOffset : 0) + static_cast<long long>(kPreWordSamples);
    u = (u + nFrame - 1) / nFrame * nFrame;
    if (u > kRingSamples) u = kRingSamples;
    if (u > 0 && recent.Reserve(static_cast<int>(u))) {
      pVbv->GetLastAudio(recent.Rows(), static_cast<int>(u), 0);
      // `beam` is replaced by the replayed audio, so the VAD sees the stretch before the word
      // instead of this call's beam output.
      pBf->process(recent.Rows(), static_cast<int>(u), &beam, &beamCount);
    }
    force = true;
  }

  float* speech = nullptr;
  int speechCount = 0;
  const int vflags = pVad->process(beam, beamCount, 0, 0, force, &speech, &speechCount);

  // A new speech segment clears the utterance flags and takes this call's asr switch as the
  // request.
  if (vflags & kVadStarted) {
    utt_open = utt_cancel = wake_utt = false;
    asr_req = asr1;
    speech_on = true;
    pCod->reset();
    if (wake_pre) {
      wake_utt = true;
      AddText(w6ad_awake_pre);
    }
  }
  if (any_nocmd) {
    if (nocmd_sleep) AddText(w6ad_sleep);
    if (nocmd_wake) AddText(w6ad_awake_nocmd);
    if (nocmd_hot) AddText(w6ad_hotword);
    pVad->setvadendparam(-1);
  }
  if (any_cmd) {
    if (cmd_wake) AddText(w6ad_awake_cmd);
    pVad->setvadendparam(-1);
  }

  if (speech_on) {
    pCod->process(speech, speechCount);
    // A complete word opens the utterance. With a command, vad_start goes out at once; without
    // one, the audio is paused and utt_cancel keeps it unsent.
    if (!utt_open) {
      if (any_nocmd || any_cmd) {
        utt_open = true;
        if (any_cmd) {
          log_line(kLogInfo, "---------------------Vad Output with awake pre");
          AddText(w6ad_vad_start);
        } else {
          // Held: the speech is kept in case the talker goes on.
          utt_cancel = true;
          pCod->pause();
        }
      } else if (asr_req && !wake_utt) {
        log_line(kLogInfo, "---------------------Vad Output with asr");
        utt_open = true;
        AddText(w6ad_vad_start);
      }
    }
    if (utt_open) {
      if (!utt_cancel) {
        // The too-long and no-ASR-flag cancels never apply to a wake utterance.
        if (!wake_utt && pCod->istoolong()) {
          utt_cancel = true;
          log_line(kLogInfo, "---------------------Vad Cancel ASR Too Long");
        }
        if (!wake_utt && !asr1) {
          utt_cancel = true;
          log_line(kLogInfo, "---------------------Vad Cancel With No Asr Flag ");
        }
        // Only one cancel event goes out per utterance: utt_cancel stays set, so this block is
        // skipped from then on.
        if (utt_cancel) {
          pCod->pause();
          AddMsg(w6ad_vad_cancel, nullptr, 0);
        }
      }
      // A held wake utterance that the codec says needs resuming is released: encoding resumes and
      // vad_start is sent late.
      if (utt_cancel && wake_utt && pCod->isneedresume()) {
        log_line(kLogInfo, "---------------------Vad Output with awake and too long");
        utt_cancel = false;
        pCod->resume();
        AddText(w6ad_vad_start);
      }
      if (!utt_cancel) {
        // Data events go out only past 100 bytes, except at the segment's end, where any remainder
        // is flushed before vad_end.
        if (pCod->getdatalen() > kDataEventBytes) AddAudio(w6ad_vad_data);
        // While speech continues, the state is kept for the next call.
        if (!(vflags & kVadEnded)) return 0;
        if (pCod->getdatalen() > 0) AddAudio(w6ad_vad_data);
      }
    }
  }
  if (!(vflags & kVadEnded)) return 0;

  pVad->setvadendparam(-1);
  // vad_end is sent only for an utterance whose start the caller saw.
  if (utt_open && !utt_cancel) AddMsg(w6ad_vad_end, nullptr, 0);
  if (wake_utt) {
    // Pausing rewinds the hand-out to the first record of the utterance.
    pCod->pause();
    pCod->resume();
    AddAudio(w6ad_debug_audio);
  }
  // Every segment end clears all the utterance state, the ASR request included.
  wake_utt = asr_req = speech_on = utt_open = utt_cancel = false;
  return 0;
}

int w6mem2::GetMsgLst(w6ad_msg_block*** msgs, int* count) {
  *msgs = ppMsg;
  *count = nMsg;
  // Events are logged when read, so each GetMsgLst call logs them again.
  for (int i = 0; i < nMsg; ++i) PrintMsgInfo(ppMsg[i]);
  return 0;
}

void w6mem2::PrintMsgInfo(const w6ad_msg_block* m) {
  // asr_logged tracks start and end pairs across calls. A second start without an end, or data,
  // end or cancel without a start, logs this line.
  static const char* const kAsrError = "---------------------ASRFLAG ERRORERROR";
  const char* text = m->data != nullptr ? reinterpret_cast<const char*>(m->data) : "";
  switch (m->msg) {
    case w6ad_vad_start:
      log_line(kLogInfo, "w6ad_vad_start: %s", text);
      if (asr_logged == 1) log_line(kLogInfo, kAsrError);
      asr_logged = 1;
      break;
    case w6ad_vad_data:
      log_line(kLogInfo, "w6ad_vad_data DataLen: %d", m->len);
      if (asr_logged != 1) log_line(kLogInfo, kAsrError);
      break;
    case w6ad_vad_end:
      log_line(kLogInfo, "w6ad_vad_end ");
      if (asr_logged != 1) log_line(kLogInfo, kAsrError);
      asr_logged = 0;
      break;
    case w6ad_vad_cancel:
      log_line(kLogInfo, "w6ad_vad_cancel ");
      if (asr_logged != 1) log_line(kLogInfo, kAsrError);
      asr_logged = 0;
      break;
    case w6ad_awake_vad_start: log_line(kLogInfo, "w6ad_awake_vad_start "); break;
    case w6ad_awake_vad_data: log_line(kLogInfo, "w6ad_awake_vad_data DataLen: %d", m->len); break;
    case w6ad_awake_vad_end: log_line(kLogInfo, "w6ad_awake_vad_end "); break;
    case w6ad_awake_pre: log_line(kLogInfo, "w6ad_awake_pre SL: %s", text); break;
    case w6ad_awake_nocmd: log_line(kLogInfo, "w6ad_awake_nocmd SL: %s", text); break;
    case w6ad_awake_cmd: log_line(kLogInfo, "w6ad_awake_cmd SL: %s", text); break;
    case w6ad_awake_cancel: log_line(kLogInfo, "w6ad_awake_cancel SL: %s", text); break;
    case w6ad_sleep: log_line(kLogInfo, "w6ad_sleep "); break;
    case w6ad_hotword: log_line(kLogInfo, "w6ad_hotword hotword: %s", text); break;
    case w6ad_debug_audio: log_line(kLogInfo, "w6ad_debug_audio DataLen: %d", m->len); break;
    default: break;
  }
}

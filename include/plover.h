/* libplover: the audio front end of the voice device. Three stages that the
 * application chains on its audio thread:
 *   stage 1 (w6ad1_*): raw 48 kHz capture -> echo-cancelled 16 kHz channels;
 *   stage 2 (w6ad2_*): wake/sleep/request events with Opus-encoded speech;
 *   stage 3 (w6ad3_*): one beamformed, gain-controlled 16-bit channel.
 * Handles of the w6ad1_*, w6ad2_* and w6ad3_* families are plain instance
 * pointers. Settings come from "w6ssp.cfg" and "vt.new.cfg" in the
 * configuration directory given to each *_sysinit. */
#ifndef PLOVER_H
#define PLOVER_H

#include <kestrel.h>

#if defined(__GNUC__)
#define PLOVER_API __attribute__((visibility("default")))
#else
#define PLOVER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- stage 1 (w6ad1_*) ----
 * Input: the interleaved capture of all "w6ssp.mic.num" channels
 * (microphones and loudspeaker references) at 48000 Hz, little-endian:
 * packed 24-bit samples when "w6ssp.audio.bytes" is 3, otherwise 32-bit
 * words (holding the 24-bit value in their low bits when there are 10
 * channels, left-aligned otherwise). A trailing partial sample instant of a
 * block is dropped.
 * Output: interleaved native 32-bit floats at 16000 Hz, one value per entry
 * of "w6ssp.aec.mics" per sample instant, in that list's order, echo-
 * cancelled, DC-free, full scale +-2^21 (the input of stages 2 and 3).
 * The first second of quiet playback (every reference sample exactly 0) is
 * spent measuring the microphones and yields no output; playback during it
 * starts the measurement over. In the first output block, the first sample
 * of each microphone is its verdict: 1.0 good, 0.0 failed (a broken
 * microphone, which delivers zeros from then on).
 * Creating an instance creates the debug directory "/data/debug", or the
 * directory named by the environment variable PLOVER_DEBUG_DIR; nothing is
 * written into it. The first put call pins the calling thread to the
 * processor given by the second entry of "w6ssp.cpus.mat" (a failure, such
 * as a processor this machine lacks, is ignored). An instance is driven from
 * one thread; nothing is locked. Every function accepts a null handle and
 * then does nothing (0 bytes, result 0). */

/* Builds the stage-1 store from "w6ssp.cfg" in `cfg_dir` unless it exists
 * (then the directory is ignored). Returns 0; -1 for a null directory
 * (logged). */
PLOVER_API int w6ad1_sysinit(const char* cfg_dir);
/* Destroys the store. Returns 0; -1 (logged, store kept) while instances
 * exist: free them first. */
PLOVER_API int w6ad1_sysexit(void);
/* A new instance over the store; the caller owns it until w6ad1_free. Null
 * (logged) without a store, or when "w6ssp.aec.mics" or
 * "w6ssp.aec.ref.mics" is missing. */
PLOVER_API void* w6ad1_create(void);
/* Destroys the instance; null is accepted. Returns 0. */
PLOVER_API int w6ad1_free(void* handle);
/* Drops buffered partial frames, the resampler's history and the unread
 * bytes of the FIFO; the measurement, the marks and the pinning are not
 * repeated. Returns 0. */
PLOVER_API int w6ad1_reset(void* handle);
/* Processes one block of `count` capture bytes. *out receives the output
 * bytes and *out_count their number (0 and possibly null while nothing is
 * released: during the measurement, and while the echo canceller gathers its
 * 256-sample frames; with echo cancellation the count is a multiple of 160
 * samples). The bytes belong to the instance and stay valid until its next
 * call (any w6ad1_* function given this handle) or w6ad1_free; the caller
 * never frees them. Returns the echo condition: 1 when the echo canceller
 * heard playback in a frame completed during this call, else 0 (always 0
 * with "w6ssp.aec" = 0). */
PLOVER_API int w6ad1_putdata2(void* handle, const char* bytes, int count, const char** out, int* out_count);
/* As w6ad1_putdata2, with the output appended to the instance's FIFO
 * instead. Returns the echo condition. */
PLOVER_API int w6ad1_putdata(void* handle, const char* bytes, int count);
/* Bytes waiting in the FIFO. */
PLOVER_API int w6ad1_getdatalen(void* handle);
/* Copies min(count, w6ad1_getdatalen) bytes from the FIFO into `dst` (owned
 * by the caller) and removes them. Returns 0, not the number copied. */
PLOVER_API int w6ad1_getdata(void* handle, char* dst, int count);
/* Does nothing. Returns 0. */
PLOVER_API int w6ad_mem_print(void);

/* ---- stage 2 (w6ad2_*) ----
 * Input: the interleaved 32-bit floats of stage 1 (one value per entry of
 * "w6ssp.aec.mics", in that order, per sample instant; 16 kHz, full scale
 * +-2^21). The first block's first sample of each microphone is its check
 * mark from stage 1 (1.0 good, 0.0 failed): failed microphones are removed
 * from the beam and the wake pipeline for this and every later instance.
 * Creating an instance creates the debug directory "/data/debug", or the
 * directory named by PLOVER_DEBUG_DIR; nothing is written into it.
 * Output: a list of events per block. Blocks should hold whole 10-ms frames
 * (multiples of 160 samples); samples short of a whole frame are kept and
 * processed in front of the next block.
 * Only one instance may exist at a time: the wake pipeline it drives is a
 * process-wide resource. An instance is driven from one thread; nothing is
 * locked. The functions taking a handle return -1 (getmsg2: no events, the
 * energies: 0) for a null handle and do nothing else. */

/* Event codes. */
typedef enum w6ad_msg {
  w6ad_vad_start = 100,       /* a request starts being delivered; payload: direction text */
  w6ad_vad_data = 101,        /* encoded speech of the request; payload: packet stream */
  w6ad_vad_end = 102,         /* the delivered request ended; no payload */
  w6ad_vad_cancel = 103,      /* the request is cancelled: discard what was delivered */
  w6ad_awake_vad_start = 104, /* not produced */
  w6ad_awake_vad_data = 105,  /* not produced */
  w6ad_awake_vad_end = 106,   /* not produced */
  w6ad_awake_pre = 107,       /* a wake-word candidate began the current speech; direction text */
  w6ad_awake_nocmd = 108,     /* the wake word without a following command; direction text */
  w6ad_awake_cmd = 109,       /* the wake word followed by a command; direction text */
  w6ad_awake_cancel = 110,    /* not produced */
  w6ad_sleep = 111,           /* the sleep word; direction text */
  w6ad_hotword = 112,         /* a hot word (never through w6ad2_putaudiodata2); direction text */
  w6ad_debug_audio = 114      /* at the end of a wake-word utterance: all its encoded speech */
} w6ad_msg;

/* One event. The direction text is "%5f %5f": the talker's azimuth in whole
 * degrees (0 ... 359) and the elevation in degrees, with its NUL (counted in
 * len). The packet stream is a sequence of records of one length byte L
 * followed by an Opus packet of L bytes (16 kHz mono, 20 ms per packet), or,
 * with "w6ssp.codec" = 0, of 320 native floats (1280 bytes) per record. */
typedef struct w6ad_msg_block {
  w6ad_msg msg;        /* event code */
  int len;             /* payload bytes; 0 when there is none */
  unsigned char* data; /* the payload; null when len is 0 */
} w6ad_msg_block;

/* Builds the stage-2 store from "w6ssp.cfg" and "vt.new.cfg" in `cfg_dir`
 * unless it exists (then the directory is ignored). Returns 0; -1 for a null
 * directory (logged). */
PLOVER_API int w6ad2_sysinit(const char* cfg_dir);
/* Destroys the store. Returns 0; -1 (logged, store kept) while the instance
 * exists: free it first. */
PLOVER_API int w6ad2_sysexit(void);
/* A new instance over the store; the caller owns it until w6ad2_free. Null
 * (logged) without a store, when the store lacks what stage 2 needs (the
 * channel lists, the positions of the beam microphones), when an instance
 * already exists, or when the wake pipeline cannot be built. */
PLOVER_API void* w6ad2_create(void);
/* Destroys the instance and its events; null is accepted. Returns 0. */
PLOVER_API int w6ad2_free(void* handle);
/* Forgets the current speech and request (voice activity and encoder); the
 * wake pipeline, the beam and the current events are kept. Returns 0. */
PLOVER_API int w6ad2_reset(void* handle);
/* Processes one block of `count` bytes. Each switch is on only when it
 * equals 1: aec (the device is playing audio), awake (wake word wanted),
 * sleep (sleep word wanted), asr (a spoken request wanted). First frees the
 * events of the previous block; a block of 0 bytes only does that. Returns
 * 0. */
PLOVER_API int w6ad2_putaudiodata2(void* handle, const char* bytes, int count, int aec, int awake,
                                   int sleep, int asr);
/* The events of the last block: *msgs receives an array of *count event
 * pointers. The array, the events and their payloads belong to the instance
 * and stay valid until its next w6ad2_putaudiodata2 or w6ad2_free; copy what
 * you keep. Logs each event. Returns 0. */
PLOVER_API int w6ad2_getmsg2(void* handle, w6ad_msg_block*** msgs, int* count);
/* The energy of the voice-activity detector's last frame and its speech
 * threshold, truncated toward zero to whole numbers. */
PLOVER_API float w6ad2_getenergy_Lastframe(void* handle);
PLOVER_API float w6ad2_getenergy_Threshold(void* handle);
/* Points the beam at azimuth and elevation (radians, the localiser's
 * convention). Returns 0. */
PLOVER_API int w6ad2_steer(void* handle, float azimuth, float elevation);

/* ---- stage 3 (w6ad3_*) ---- */

/* Input: the interleaved 32-bit floats of stage 1 (one value per entry of
 * "w6ssp.aec.mics", in that order, per sample instant; 16 kHz, full scale
 * +-2^21). The first sample of each microphone in an instance's first
 * non-empty block is its check mark from stage 1 (1.0 good, 0.0 failed):
 * failed microphones ("Detect Err Mic %d" in the log) leave the beam of this
 * and of every later instance in the process, unless every beam microphone
 * is marked failed, in which case the beam keeps them all.
 * Output: one channel of signed 16-bit little-endian samples at 16 kHz: the
 * beam looking at azimuth 0, elevation 0 in the localiser's convention (a
 * talker on the negative x axis of the microphone geometry) with
 * "w6ssp.android.audio.bf" = 1, otherwise the middle entry of
 * "w6ssp.aec.mics"; with "w6ssp.android.audio.agc" = 1 the kit's gain control
 * follows (the front end's scale enters it at a quarter of its value).
 * Samples are truncated toward zero and saturated to -32768 ... 32767; with
 * the gain control off, the beam or microphone is converted on the front
 * end's scale, so values beyond the 16-bit range saturate.
 * Tail keeping: while the beam or the gain control is on, the samples of a
 * block short of a whole 10-ms frame (160 samples) are kept and processed in
 * front of the next block, so every delivered sample is processed and a
 * block delivers 320 bytes per whole frame available; with both off every
 * sample is delivered at once (2 bytes per sample). w6ad3_reset drops the
 * kept samples.
 * Instances share the store; each is driven from one thread (nothing is
 * locked), and their first blocks must not be processed concurrently, since
 * the microphone check prunes the store's list in place. */

/* Builds the stage-3 store from "w6ssp.cfg" in `cfg_dir` unless it exists
 * (then the directory is ignored). Returns 0; -1 for a null directory
 * (logged). */
PLOVER_API int w6ad3_sysinit(const char* cfg_dir);
/* Destroys the store. Returns 0; -1 (logged, nothing destroyed) while
 * instances still exist: free them first. */
PLOVER_API int w6ad3_sysexit(void);
/* A new instance over the store; the handle belongs to the caller until
 * w6ad3_free. Null (logged) without a store or when "w6ssp.aec.mics",
 * "w6ssp.sl.mics" or a beam microphone's position is not configured. */
PLOVER_API void* w6ad3_create(void);
/* Destroys an instance; null is accepted. Returns 0. */
PLOVER_API int w6ad3_free(void* handle);
/* Starts the stream over: a new beamformer at the fixed direction, a gain
 * control that has learnt nothing, an empty FIFO, no kept samples. The
 * microphone check is not repeated. Returns 0 (-1 for a null handle). */
PLOVER_API int w6ad3_reset(void* handle);
/* Processes `count` bytes of stage-1 output (a trailing partial sample
 * instant is ignored; `bytes` is borrowed for the call) and hands out the
 * 16-bit result: *out receives the bytes and *out_count their number. The
 * bytes belong to the instance and stay valid until its next call. Returns 0;
 * -1 for a null handle or null out pointers (then *out is null and
 * *out_count 0 where they can be written). */
PLOVER_API int w6ad3_putdata2(void* handle, const char* bytes, int count, char** out, int* out_count);
/* As w6ad3_putdata2, with the result appended to the instance's FIFO.
 * Returns 0; -1 for a null handle or when the FIFO cannot grow to hold the
 * result (logged; the result is lost). */
PLOVER_API int w6ad3_putdata(void* handle, const char* bytes, int count);
/* Bytes waiting in the FIFO (0 for a null handle). */
PLOVER_API int w6ad3_getdatalen(void* handle);
/* Copies min(count, waiting) bytes from the FIFO to `dst` (owned by the
 * caller) and removes them. Returns 0 (not the number copied: ask
 * w6ad3_getdatalen first); -1 for a null handle, or a null `dst` with a
 * positive count (logged). */
PLOVER_API int w6ad3_getdata(void* handle, char* dst, int count);

#ifdef __cplusplus
}
#endif

#endif /* PLOVER_H */

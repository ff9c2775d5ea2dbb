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

/* ---- stage 1 (w6ad1_*) ---- */

/* ---- stage 2 (w6ad2_*) ---- */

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

/* libkestrel's multi-channel wake pipeline (w6_vbv_*), for C++ callers.
 *
 * One call per block runs, on the caller's thread: noise suppression of every
 * channel, localisation, a 10-second ring of the raw channels, beamforming
 * while a wake word is being confirmed, voice activity (which feeds the memory
 * of directions that keep producing speech that is no command) and the
 * wake-word engine (w6_vt_*), which reaches back into the pipeline for the
 * talker's direction, the beamformed word and the direction check.
 *
 * These functions are exported under their decorated C++ names (the
 * parameter types are part of the symbol); libplover binds them so.
 * Handles are 64-bit integers holding the instance pointer; 0 is the null
 * handle. Audio is planar float at 16000 Hz, borrowed for the call. */
#ifndef KESTREL_VBV_H
#define KESTREL_VBV_H

#include <kestrel.h>

#ifndef __cplusplus
#error "kestrel_vbv.h declares C++ functions; include it from C++"
#endif

/* Creates the pipeline instance. The first call builds the process-wide store
 * (and with it the wake-engine store) from all five arguments: `channels`
 * microphones, 3 floats of position (metres) and 1 float of sampling delay
 * per microphone (seconds: the channel is sampled that much late, so its
 * samples lead; the meaning of w6_sl_create and of the kit's beamformer,
 * which both receive these values; copied), the acoustic model and the phone table. While a store
 * exists, later calls reuse it and ignore their arguments. Returns the
 * handle, 0 when no instance could be made (logged). */
KESTREL_API int64_t w6_vbv_create(int channels, float* positions, float* delays, const char* modelPath,
                                  const char* phoPath);
/* Destroys the instance; the store (and the wake-engine store) goes with the
 * last instance: the instances on the store are counted, so freeing one of
 * two never pulls the store from under the other (one instance at a time
 * remains the supported use). The null handle is skipped. Returns 0. */
KESTREL_API int w6_vbv_free(int64_t handle);
/* w6_vt_setwords / w6_vt_getwords on the instance's engine (records copied;
 * what getwords hands out belongs to the engine). */
KESTREL_API int w6_vbv_setwords(int64_t handle, const WordInfo* words, int count);
KESTREL_API int w6_vbv_getwords(int64_t handle, const WordInfo** words, int* count);
/* Feeds `samples` samples of every channel; `flags` are w6_vt_process's input
 * flags, `free` marks speech that may free its direction in the dirty memory.
 * Only whole 10-ms frames (160 samples) go through the pipeline: when the
 * count is not a multiple of 160, the remainder (fewer than 160 samples per
 * channel) is held and processed in front of the next call's samples, so no
 * partial frame ever reaches the beamformer or the voice-activity detector.
 * The engine itself is fed whole 1920-sample chunks. Returns
 * w6_vt_process's result flags (W6_VT_PRE ... W6_VT_NOCMD) of the frames
 * processed in this call. */
KESTREL_API int w6_vbv_process(int64_t handle, const float** channels, int samples, int flags, bool free);
/* The last detection: pointers into the engine's own records, valid until
 * the engine's next change of state; never freed by the caller. */
KESTREL_API int w6_vbv_getdetwordinfo(int64_t handle, const WordInfo** word, const WordDetInfo** info);
/* Resets the wake engine and the beam store; the raw ring, the localiser,
 * the voice-activity detector and the dirty memory keep their state. */
KESTREL_API int w6_vbv_reset(int64_t handle);
/* Copies into dst[c] (one row per channel, caller-owned, samples - skip
 * floats each) the raw audio that runs from `samples` back to `skip` back,
 * oldest first (samples 1600, skip 160: 1440 floats, the newest 160 left
 * out). Nothing is read outside the 10 s ring (160000 samples): the part of
 * a longer span that lies before the ring is written as zeros, so dst[c][i]
 * stays the sample `samples - i` back; a negative count is taken as 0 and a
 * skip beyond `samples` as `samples` (nothing copied). Clamping is logged.
 * Returns 0. */
KESTREL_API int w6_vbv_getlastaudio(int64_t handle, int samples, int skip, float** dst);
/* Localises the span from `from` to `to` samples back: out[0] azimuth,
 * out[1] elevation, radians. */
KESTREL_API int w6_vbv_getsl(int64_t handle, int from, int to, float* out);
/* Energy of the voice-activity detector's last frame, and its speech
 * threshold. */
KESTREL_API float w6_vbv_geten_lastfrm(int64_t handle);
KESTREL_API float w6_vbv_geten_shield(int64_t handle);

/* The pipeline's process-wide store (null when none). */
extern KESTREL_API void* pVbvSto;

#endif /* KESTREL_VBV_H */

"""espeak-ng through its C library: speech of a text in a voice, with every
phoneme's name and its span in the audio (the synthesis callback's phoneme
events), so that training labels come from the synthesiser itself."""
import ctypes
import numpy as np

_AUDIO_OUTPUT_SYNCHRONOUS = 2
_PHONEME_EVENTS = 0x0001
_EV_END_LIST, _EV_PHONEME, _EV_WORD = 0, 7, 1
_RATE, _VOLUME, _PITCH, _RANGE, _WORDGAP = 1, 2, 3, 4, 7
_CHARS_UTF8 = 1


class _Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint), ("text_position", ctypes.c_int),
                ("length", ctypes.c_int), ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int, ctypes.POINTER(_Event))


# espeak-ng's English uses more phonemes than a small model needs (accent
# variants, reduced and r-coloured forms); the table's size grows with the
# cube of the phone count. These merge into their nearest common phone. The
# same rules are in tools/kestrel-words: the two must agree.
_STRIP = "#-[^2345"
_MERGE = {"aa": "a", "A@": "A:", "O@": "O:", "o@": "O:", "O": "O:", "e@": "E", "i@": "i:", "aI@": "aI",
          "U@": "U", "3": "3:", "VR": "V", "IR": "I", ";": "j", "i": "i:", "Z": "S"}


def phone_name(mnemonic):
    """The phone table's name for an espeak-ng phoneme mnemonic, as
    kestrel-words writes it: pauses are silence; variant marks at the end
    (digits 2 to 5, '#', '-', '[', '^') are dropped and rare phonemes merged
    into common ones; a name ending in a, b, c or d gets a '_' (the
    three-file table form reads such a last letter as a tone)."""
    if mnemonic.startswith("_") or mnemonic == "":
        return "sil"
    name = mnemonic
    while len(name) > 1 and name[-1] in _STRIP:
        name = name[:-1]
    name = _MERGE.get(name, name)
    return name + "_" if name[-1] in "abcd" else name


class Speaker:
    def __init__(self):
        self.lib = ctypes.CDLL("libespeak-ng.so.1")
        self.rate = self.lib.espeak_Initialize(_AUDIO_OUTPUT_SYNCHRONOUS, 0, None, _PHONEME_EVENTS)
        if self.rate <= 0:
            raise RuntimeError("espeak-ng did not initialise")
        self._chunks = []
        self._events = []

        def callback(wav, n, events):
            if n > 0:
                self._chunks.append(np.ctypeslib.as_array(wav, shape=(n,)).copy())
            i = 0
            while events[i].type != _EV_END_LIST:
                e = events[i]
                if e.type == _EV_PHONEME:
                    raw = bytes(e.id).split(b"\0")[0].decode("utf-8", "replace")
                    self._events.append((e.audio_position, raw))
                i += 1
            return 0

        self._cb = _CALLBACK(callback)
        self.lib.espeak_SetSynthCallback(self._cb)
        self.lib.espeak_Synth.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_int,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p]

    def speak(self, text, voice="en-us", rate=175, pitch=50, prange=50, wordgap=0):
        """Returns (samples as float64 at self.rate, [(phone, start_s, end_s)])."""
        if self.lib.espeak_SetVoiceByName(voice.encode()) != 0:
            raise RuntimeError("unknown voice " + voice)
        for p, v in ((_RATE, rate), (_PITCH, pitch), (_RANGE, prange), (_WORDGAP, wordgap), (_VOLUME, 100)):
            self.lib.espeak_SetParameter(p, int(v), 0)
        self._chunks, self._events = [], []
        b = text.encode("utf-8")
        self.lib.espeak_Synth(b, len(b) + 1, 0, 1, 0, _CHARS_UTF8, None, None)
        audio = np.concatenate(self._chunks).astype(np.float64) if self._chunks else np.zeros(0)
        dur = len(audio) / self.rate
        spans = []
        ev = sorted(self._events, key=lambda e: e[0])
        for k, (ms, raw) in enumerate(ev):
            start = ms / 1000.0
            end = ev[k + 1][0] / 1000.0 if k + 1 < len(ev) else dur
            if end > start:
                spans.append((phone_name(raw), raw, start, min(end, dur)))
        return audio, spans

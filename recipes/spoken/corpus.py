"""Texts, voices and the acoustic scene of the spoken recipe: random
sentences over a fixed vocabulary, espeak-ng voices split into training and
held-out ones, and the room (reverberation, noise at a chosen SNR) that every
utterance is put into."""
import numpy as np

WAKE = "hey kestrel"

# Everyday words with every English phoneme many times over, and words that
# share sounds with the wake phrase (hay, chest, wrestle, trail...) so that
# the model learns what separates them.
VOCAB = """
a about above across after again against all almost alone along already also always am among an and another any
anything are area around as ask at away back bad bag ball bank be beach bear beautiful because bed been before
began behind being below best better between big bird black blue board boat body book both bottle box boy bread
break bring brother brown build busy but buy by cake call came can car care carry cat catch chair change cheap
check cheese chest child children choose church city class clean clear climb clock close cloud coat cold colour
come common cook cool corner could count country course cover cross cup cut dance dark daughter day dear deep
did different dinner do doctor does dog done door down draw dream dress drink drive dry during each early earth
east easy eat egg eight either else empty end enough evening even ever every everything eye face fact fair fall
family far farm fast father feel feet few field fill find fine finger finish fire first fish five floor flower
fly follow food foot for forest forget four free fresh friend from front fruit full fun game garden gate gave get
girl give glass go gold gone good got great green ground group grow guess had hair half hand happy hard has hat
have he head hear heart heavy hello help her here high hill him his hold hole home hope horse hot hour house how
hundred hungry husband i ice idea if important in inside into is island it its job join joke juice jump just keep
kettle key kick kind king kitchen knee knew know lake land large last late laugh learn leave left leg less
letter light like line lion list listen little live long look lost loud love low lunch machine made make man many
map market may me mean measure meet milk mind minute mirror miss money month moon more morning mother mountain
mouth move much music must my name near neck need never new next nice night nine no noise north nose not nothing
now number of off often oil old on once one only open or orange other our out outside over own page paint paper
park part party pass past pay pen people perhaps person picture piece pink place plan plant play please pocket
point pool poor possible pull push put queen question quick quiet quite rain reach read ready real red remember
rest rice rich ride right ring river road rock room round rule run safe said salt same sand sat save say school
sea season seat second see seem sell send seven shall she ship shoe shop short should shout show sing sister sit
six sleep slow small smile snow so soft some something son song soon sorry sound south speak spring square
stand star start station stay still stone stop story street strong student such sugar summer sun sure sweet swim
table take talk tall tea teacher tell ten than thank that the their them then there these they thing think third
this those though thought three through throw thursday ticket tiger time tired to today together told tomorrow
tonight too took tooth top touch towards town toy train tree trip true try turn twelve two under until up us use
usual very village visit voice wait walk wall want warm was wash watch water way we wear weather week well went
were west what wheel when where which while white who why wide wife will wind window winter wish with without
woman wonder wood word work world would write wrong yard year yellow yes yesterday you young your zero
hey hay pay trail stress wrestle vessel nest chestnut pastel restless festival kettle castle
""".split()

# Words that share sounds with the wake phrase (its "hey", its "-est-", its
# "-rel"/"-tle" ending, its "k" before a vowel, its short "e"), among them
# those under the false alarms of an earlier model (10 passes over the first
# 4000 utterances) on 2.17 h of other speech made for the purpose
# (make_data.py --only neg --seed 9, not an evaluation set): "gave kettle",
# "take get", "keep went", "kick chest", "yesterday"... Sentences rich in
# them train the model on what separates them from the phrase.
NEAR = """
hey hay pay say day may way they play stay away today gave take make game late eight great best rest chest nest
west test restless festival chestnut pastel stress wrestle vessel kettle castle little bottle trail travel key
kick kitchen kept keep cat catch care get went yesterday friend help next dress fresh leg ten tell sell well
bread left letter else end them then when any said again every street strong station
""".split()

# Variants of the voices: the held-out ones never speak in training.
TRAIN_VARIANTS = ["m1", "m2", "m4", "m5", "m7", "f1", "f3", "f5", "klatt", "klatt3", "Andy", "Annie", "belinda",
                  "david", "edward", "john", "linda", "max", "paul", "robert", "steph", "travis", "Alicia", "grandma",
                  "aunty", "iven", "quincy", "rob", "benjamin", "anika"]
HELDOUT_VARIANTS = ["m3", "m6", "f2", "f4", "klatt2", "Michael", "Lee", "adam", "norbert", "victor"]
BASES = ["en-us", "en", "en-gb-x-rp", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-029", "en-us-nyc"]

RATE = 16000


def sentence(rng, lo=3, hi=12):
    n = int(rng.integers(lo, hi + 1))
    words = [VOCAB[int(rng.integers(len(VOCAB)))] for _ in range(n)]
    if n > 5 and rng.random() < 0.4:
        words[int(rng.integers(2, n - 2))] += ","
    return " ".join(words)


def near_sentence(rng, lo=3, hi=12, near=NEAR):
    """A sentence with about half of its words from the near words."""
    n = int(rng.integers(lo, hi + 1))
    pick = lambda ws: ws[int(rng.integers(len(ws)))]  # noqa: E731
    return " ".join(pick(near) if rng.random() < 0.5 else pick(VOCAB) for _ in range(n))


def voice(rng, variants):
    """A random voice with its prosody: (name, rate, pitch, range)."""
    v = BASES[int(rng.integers(len(BASES)))] + "+" + variants[int(rng.integers(len(variants)))]
    return v, int(rng.integers(130, 231)), int(rng.integers(25, 76)), int(rng.integers(20, 81))


def to16k(x, rate):
    """Band-limited resampling of a whole utterance in the frequency domain
    (the synthesiser's 22050 Hz to 16 kHz)."""
    n = len(x)
    m = int(round(n * RATE / rate))
    spectrum = np.fft.rfft(x)
    keep = m // 2 + 1
    out = np.zeros(keep, dtype=complex)
    out[: min(keep, len(spectrum))] = spectrum[: min(keep, len(spectrum))]
    return np.fft.irfft(out, m) * (m / n)


def fftconvolve(a, b):
    n = len(a) + len(b) - 1
    size = 1 << (n - 1).bit_length()
    return np.fft.irfft(np.fft.rfft(a, size) * np.fft.rfft(b, size), size)[:n]


def room_response(rng):
    """A small room: the direct path at time 0 (labels keep their times),
    a few early reflections and an exponentially decaying diffuse tail."""
    rt60 = rng.uniform(0.15, 0.7)
    n = int(rt60 * RATE)
    t = np.arange(n) / RATE
    h = rng.standard_normal(n) * np.exp(-6.9 * t / rt60)
    h[: int(0.003 * RATE)] = 0.0
    drr = 10 ** (rng.uniform(-3, 12) / 10)  # direct to reverberant energy
    h *= np.sqrt(1.0 / (drr * np.sum(h ** 2) + 1e-12))
    for _ in range(int(rng.integers(2, 7))):
        h[int(rng.uniform(0.002, 0.025) * RATE)] += rng.uniform(-0.6, 0.6)
    h[0] = 1.0
    return h


def noise(rng, n, babble_pool=None):
    kind = rng.choice(["white", "pink", "brown", "babble", "hum"], p=[0.2, 0.3, 0.15, 0.25, 0.1])
    if kind == "babble" and babble_pool:
        out = np.zeros(n)
        for _ in range(int(rng.integers(3, 7))):
            b = babble_pool[int(rng.integers(len(babble_pool)))]
            if len(b) == 0:
                continue
            reps = int(np.ceil(n / len(b))) + 1
            b = np.tile(b, reps)
            s = int(rng.integers(len(b) - n + 1))
            out += b[s:s + n] / (np.std(b) + 1e-9)
        return out
    w = rng.standard_normal(n)
    if kind == "white":
        return w
    if kind == "hum":
        t = np.arange(n) / RATE
        f0 = rng.choice([50.0, 60.0, 100.0, 120.0])
        h = sum(np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 6.3)) / k for k in range(1, 8))
        return h + 0.3 * w
    spectrum = np.fft.rfft(w)
    f = np.maximum(np.fft.rfftfreq(n, 1.0 / RATE), 20.0)
    spectrum /= np.sqrt(f) if kind == "pink" else f
    return np.fft.irfft(spectrum, n)


def put_in_room(rng, speech, snr_db, babble_pool=None, reverb=True, level=None):
    """Speech (16 kHz) through a room response, plus noise at snr_db below
    the speech's mean power over its active part, scaled to a speech level in
    16-bit units. Returns float samples."""
    y = fftconvolve(speech, room_response(rng))[: len(speech)] if reverb else speech.copy()
    active = np.abs(y) > 0.05 * (np.max(np.abs(y)) + 1e-9)
    p = np.mean(y[active] ** 2) if np.any(active) else np.mean(y ** 2) + 1e-9
    if snr_db is not None:
        nz = noise(rng, len(y), babble_pool)
        nz *= np.sqrt(p / (np.mean(nz ** 2) + 1e-12) / 10 ** (snr_db / 10))
        y = y + nz
    if level is None:
        level = 10 ** rng.uniform(np.log10(400), np.log10(6000))
    y *= level / np.sqrt(p + 1e-12)
    peak = np.max(np.abs(y))
    if peak > 32000:
        y *= 32000 / peak
    return y


def write_wav(path, y):
    import wave
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(np.round(y), -32768, 32767).astype("<i2").tobytes())

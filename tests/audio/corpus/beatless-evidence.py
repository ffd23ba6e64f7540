#!/usr/bin/env python3
# The evidence that an excerpt has no beat, measured without the analyser. Per band (kick 40-120 Hz,
# snare 1-5 kHz, hats and cymbals 5-12 kHz, and kick and snare together) the onset strength is the positive log-spectral flux as in
# fold-bar.py (2048-sample window, 256-sample hop). Printed per band:
#   ac    the largest normalised autocorrelation of the onset strength (its mean removed) at any
#         lag from 0.28 to 1.7 s: how strongly the onsets repeat at a beat period or a bar. The
#         beat excerpts of the corpus read 0.2 to 0.7 in the kick band, the beatless ones < 0.1.
#   crest the 99th percentile of the onset strength over its median: a drum hit is a short jump
#         far above the band's usual rise (drum tracks read 5 and more), while bowed, blown, sung
#         and synthesised notes rise gently (about 2 to 4).
#   hits  onsets a drum would make: peaks above 6 times the band's median that are the largest
#         within 0.1 s and fall back below half their height within 0.05 s.
# Needs numpy. usage: beatless-evidence.py WAV [OFFSET_S [SECONDS]]   (16-bit WAV; default 0 30)
import sys, numpy as np
from corpus_audio import HOP, band_onsets, log_spectrogram, read_mono

f = sys.argv[1]
off = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
dur = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
a, sr = read_mono(f, off, dur)
L = log_spectrogram(a)
fps = sr / HOP


def band(lo, hi):
    return band_onsets(L, sr, lo, hi)


def measures(o):
    # Less the onset strength's own mean over 0.4 s, so slow swells of a pad do not read as
    # repetition at the shorter lags.
    k = int(0.4 * fps) | 1
    x = o - np.convolve(o, np.ones(k) / k, 'same')
    ac = np.correlate(x, x, 'full')[len(x) - 1:]
    ac = ac / ac[0] if ac[0] > 0 else ac
    lo, hi = int(0.28 * fps), int(1.7 * fps)
    med = max(np.median(o), 1e-9)
    crest = np.percentile(o, 99) / med
    near, fall = int(0.1 * fps), max(int(0.05 * fps), 1)
    hits = 0
    for i in range(1, len(o) - fall):
        if o[i] <= 6 * med or o[i] < o[max(i - near, 0):i + near + 1].max():
            continue
        if o[i + 1:i + fall + 1].min() < o[i] / 2:
            hits += 1
    return ac[lo:hi].max(), crest, hits


kick, snare, hat = band(40, 120), band(1000, 5000), band(5000, 12000)
both = kick / max(kick.mean(), 1e-9) + snare / max(snare.mean(), 1e-9)
print(f"{f.split('/')[-1]} from {off:g} s: " + "  ".join(
    f"{name} ac {m[0]:.2f} crest {m[1]:.1f} hits {m[2]}"
    for name, m in (("kick", measures(kick)), ("snare", measures(snare)), ("hat", measures(hat)),
                    ("kick+snare", measures(both)))))

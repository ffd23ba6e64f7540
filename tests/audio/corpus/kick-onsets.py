#!/usr/bin/env python3
# Kick-band (40-120 Hz) onsets of an excerpt and the gaps between them: the evidence for a kick
# pattern that fold-bar.py's bar averages can hide (how often the kicks come, and how regularly).
# An onset is a peak of the band's positive log-spectral flux (2048-sample window, 256-sample hop,
# as in fold-bar.py) above its mean plus THRESHOLD standard deviations (default 1.5), at least
# 0.2 s after the previous one. Prints the onset times, then the gaps rounded to 10 ms with their
# counts, and the median gap with the tempo it would be as one and as two beats.
# Needs numpy. usage: kick-onsets.py WAV [THRESHOLD]   (16-bit WAV; the first 30 s)
import sys, numpy as np
from corpus_audio import HOP, band_onsets, log_spectrogram, read_mono
f = sys.argv[1]; threshold = float(sys.argv[2]) if len(sys.argv) > 2 else 1.5
a, sr = read_mono(f)
L = log_spectrogram(a)
fps = sr / HOP
o = band_onsets(L, sr, 40, 120)
level = o.mean() + threshold * o.std()
onsets = []
for i in range(1, len(o) - 1):
    if o[i] > level and o[i] >= o[i - 1] and o[i] > o[i + 1]:
        t = i / fps
        if not onsets or t - onsets[-1] >= 0.2: onsets.append(t)
gaps = np.diff(onsets)
print(f"{f.split('/')[-1]}: {len(onsets)} kick-band onsets above mean + {threshold} sd")
print("onsets (s): " + " ".join(f"{t:.2f}" for t in onsets))
values, counts = np.unique(np.round(gaps, 2), return_counts=True)
print("gap (s) x count: " + " ".join(f"{v:.2f}x{c}" for v, c in zip(values, counts)))
m = float(np.median(gaps))
print(f"median gap {m:.3f} s: {60 / m:.1f} bpm as one beat, {120 / m:.1f} bpm as two")

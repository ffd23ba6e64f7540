#!/usr/bin/env python3
# Kick (40-120 Hz) and snare (1-5 kHz) onset strength folded over the 4/4 bar, per 16th note: the
# evidence for the drum patterns named in index.tsv (README.md). Each band's onset strength is the
# positive log-spectral flux (2048-sample window, 256-sample hop) divided by its mean, so 1.00 is
# the excerpt's average and a peak says where in the bar that band's onsets fall. The tempo is
# refined within 3 % of the one given (0: the strongest autocorrelation from 80 to 185 bpm) to the
# sharpest fold; the 16th with the strongest kick is called beat 1.
# Needs numpy. usage: fold-bar.py WAV OFFSET_S BPM   (16-bit WAV; 30 s from OFFSET_S)
import sys, numpy as np
from corpus_audio import HOP, band_onsets, log_spectrogram, read_mono
f, off, bpm0 = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
a, sr = read_mono(f, off)
L = log_spectrogram(a)
fps = sr / HOP
def band(lo, hi):
    o = band_onsets(L, sr, lo, hi)
    return o / o.mean()
kick, snare = band(40, 120), band(1000, 5000)
t = np.arange(len(kick)) / fps
def fold(o, bpm, pos=16):
    bar = 240.0 / bpm
    idx = np.floor(((t / bar) % 1) * pos + 0.5).astype(int) % pos
    return np.array([o[idx == k].mean() for k in range(pos)])
if bpm0 == 0:
    o = kick + snare; o = o - o.mean(); ac = np.correlate(o, o, 'full')[len(o)-1:]
    lags = np.arange(len(ac)); cand = [(ac[int(round(60*fps/b))], b) for b in np.arange(80, 185, 0.1)]
    bpm0 = max(cand)[1]
best = max(np.arange(bpm0 * 0.97, bpm0 * 1.03, 0.01), key=lambda b: fold(kick + snare, b, 64).std())
K, S = fold(kick, best), fold(snare, best)
r = int(np.argmax(K))  # the strongest kick 16th is called beat 1
K, S = np.roll(K, -r), np.roll(S, -r)
lab = [f"{1 + k // 4}" + ("" if k % 4 == 0 else ["", "e", "&", "a"][k % 4]) for k in range(16)]
print(f"{f.split('/')[-1]}: given {bpm0:.1f}, refined {best:.2f} bpm")
print("| 16th | " + " | ".join(lab) + " |")
print("|---|" + "---|" * 16)
print("| kick 40-120 Hz | " + " | ".join(f"{x:.2f}" for x in K) + " |")
print("| snare 1-5 kHz | " + " | ".join(f"{x:.2f}" for x in S) + " |")

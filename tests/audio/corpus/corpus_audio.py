# Shared by the corpus's evidence scripts: a 16-bit WAV excerpt as mono floats, its log-magnitude
# spectrogram (2048-sample window, 256-sample hop), and a band's onset strength (the positive
# log-spectral flux summed over the band's bins). Needs numpy.
import wave

import numpy as np

N, HOP = 2048, 256


def read_mono(path, offset=0.0, seconds=30.0):
    """Returns (samples, sample rate) of `seconds` from `offset`, channels averaged."""
    w = wave.open(path); sr = w.getframerate(); ch = w.getnchannels()
    w.setpos(int(offset * sr))
    a = np.frombuffer(w.readframes(int(seconds * sr)), dtype=np.int16).astype(float) / 32768
    return a.reshape(-1, ch).mean(axis=1), sr


def log_spectrogram(a):
    """Frames by bins of log(1 + 100 |X|)."""
    fr = np.lib.stride_tricks.sliding_window_view(a, N)[::HOP] * np.hanning(N)
    return np.log1p(100 * np.abs(np.fft.rfft(fr, axis=1)))


def band_onsets(L, sr, lo, hi):
    """The band's onset strength per frame, the first frame 0."""
    b0, b1 = int(np.ceil(lo * N / sr)), int(np.floor(hi * N / sr)) + 1
    return np.concatenate([[0], np.maximum(np.diff(L[:, b0:b1], axis=0), 0).sum(axis=1)])

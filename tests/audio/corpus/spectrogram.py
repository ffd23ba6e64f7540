#!/usr/bin/env python3
# A grey-scale spectrogram (0-16 kHz, 70 dB range, time left to right) of SECONDS of a 16-bit WAV
# from OFFSET_S, written as an 8-bit PNG: the look at an excerpt that shows drums the onset counts
# of beatless-evidence.py miss (noise bursts on a grid) and the kind of sound (held partials,
# chords that switch in blocks, diffuse noise).
# Needs numpy. usage: spectrogram.py WAV OFFSET_S SECONDS OUT.png
import struct, sys, zlib
import numpy as np
from corpus_audio import read_mono

f, off, dur, out = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
a, sr = read_mono(f, off, dur)
N = 1024
hop = max(int(256 * dur / 5), 1)  # about 940 columns whatever the length
fr = np.lib.stride_tricks.sliding_window_view(a, N)[::hop] * np.hanning(N)
S = 20 * np.log10(np.abs(np.fft.rfft(fr, axis=1)) + 1e-6)[:, :int(16000 * N / sr)]
S = np.clip((S - (S.max() - 70)) / 70, 0, 1)
img = (255 * S.T[::-1]).astype(np.uint8)
h, width = img.shape
raw = b''.join(b'\x00' + img[i].tobytes() for i in range(h))


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


with open(out, 'wb') as png:
    png.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, h, 8, 0, 0, 0, 0)) +
              chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))

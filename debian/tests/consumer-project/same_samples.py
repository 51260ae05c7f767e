# SPDX-License-Identifier: Apache-2.0
"""The installed Python module processes the consumer's input as the C++ program did."""
import sys

import numpy as np
import soundnormalizer as sn

TUNING = "2.0/true/6.0/false/13500/1.0/4000/0.42/false/0.0"
BLOCK = 480

source, expected = (np.fromfile(p, dtype="<i2").reshape(-1, 2) for p in sys.argv[1:3])
normalizer = sn.Normalizer(48000, 2, pcm_type=0, tuning=TUNING)
out = np.concatenate([normalizer.process(source[i:i + BLOCK])
                      for i in range(0, len(source), BLOCK)])
if not np.array_equal(out, expected):
    differ = np.flatnonzero((out != expected).any(axis=1))
    sys.exit(f"python: {len(differ)} frames differ from the C++ program, first {differ[0]}")
print(f"python: soundnormalizer {sn.version()} from {sn.__file__}: "
      f"{len(out)} frames equal to the C++ program's")

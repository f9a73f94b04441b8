# The mean of the values covering each cell of the area x 0 .. 4, y 0 .. 2,
# z 0 .. 2 (-1 where none does), stored with base -2 and step 0.25, one page
# per slice.
import numpy as np
import tifffile
from case_support import expect_pages

a = tifffile.imread("a.tif").astype(np.float64)
b = [(tifffile.imread("b/0.tif").astype(np.float64), 1.0, 0.0001),
     (tifffile.imread("b/1.tif").astype(np.float64), -3.0, 2.0)]
pages = []
for z in range(3):
    sums = np.zeros((3, 5))
    counts = np.zeros((3, 5))
    if z < 2:
        sums[0:3, 0:4] += a[z] * 1.0 + 0.0
        counts[0:3, 0:4] += 1
    if z >= 1:
        samples, base, step = b[z - 1]
        h, w = samples.shape
        sums[1:1 + h, 2:2 + w] += samples * step + base
        counts[1:1 + h, 2:2 + w] += 1
    with np.errstate(invalid="ignore"):
        values = np.where(counts > 0, sums / counts, -1.0)
    codes = np.where(values <= -2, 0,
                     np.where(values >= -2 + 255 * 0.25, 255,
                              np.floor((values + 2) / 0.25 + 0.5)))
    pages.append(codes.astype(int).tolist())
expect_pages("out.tif", pages)

# The differences a[1 + y, 1 + x] - (10 - b[y, x]) over the 3 × 2 overlap,
# stored with base -20 and step 0.5.
import numpy as np
import tifffile
from case_support import expect

a = tifffile.imread("a.tif")
b = tifffile.imread("b.tif").astype(np.float64)
difference = (0.0 - 10.0) + 1.0 * a[1:3, 1:4] - (-1.0) * b
codes = np.where(difference <= -20, 0,
                 np.where(difference >= -20 + 255 * 0.5, 255,
                          np.floor((difference + 20) / 0.5 + 0.5)))
expect("out.tif", codes.astype(int).tolist())

# out.tif holds one page per overlapping slice: vol.tif from (3, 3, 2) on
# minus sub.tif, stored with base -4000 and step 40; no other file is left.
import numpy as np
import tifffile
from case_support import expect_names, expect_pages

first = tifffile.imread("vol.tif").astype(np.float64)[2:6, 3:10, 3:12]
second = tifffile.imread("sub.tif").astype(np.float64)[:, :, :9]
difference = first - second
codes = np.where(difference <= -4000, 0,
                 np.where(difference >= -4000 + 255 * 40, 255,
                          np.floor((difference + 4000) / 40 + 0.5)))
expect_pages("out.tif", codes.astype(int).tolist())
expect_names(".", ["out.tif", "plain.tif", "sub.tif", "vol.tif"])

# The volume composited alone with base 0 and step 1 at 16 bits replaces its
# own file: the pages hold the samples it held, now LZW-compressed.
import numpy as np
from case_support import expect_names, expect_pages

expect_pages("vol.tif", np.load("vol.npy").astype(int).tolist())
expect_names(".", ["plain.tif", "sub.tif", "vol.npy", "vol.tif"])

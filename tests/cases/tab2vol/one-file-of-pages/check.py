# Three planes of 2 × 2 as the pages of vol.tif, cells without a point -1
# (stored as 0), and nothing else written.
from case_support import expect_names, expect_pages

expect_pages("vol.tif", [[[1, 0], [0, 0]], [[0, 0], [0, 8]], [[0, 6], [0, 0]]])
expect_names(".", ["plain.tif", "vol.tif"])

# Slice 0: 1.5, none, none / none, 2, (3 + 5) / 2; slice 1: none, none, -2.5
# / none, 4, none (none 99), stored with base 0 and step 0.5.
from case_support import expect, expect_names

expect_names("out", ["0.tif", "1.tif"])
expect("out/0.tif", [[3, 198, 198], [198, 4, 8]])
expect("out/1.tif", [[198, 198, 0], [198, 8, 198]])

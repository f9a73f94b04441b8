# Cells x0 .. x6: -3, -1, 0, then the means (1 + 10.75) / 2, (2 + 8.875) / 2,
# (100 + 10) / 2, and 500010, stored with base -10 and step 0.5.
from case_support import expect

expect("out.tif", [[14, 18, 20, 32, 31, 130, 255]])

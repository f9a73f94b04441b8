from case_support import expect, expect_absent

expect("out/0.tif", [[1, 2], [0, 0]])
expect_absent("out/2.tif")

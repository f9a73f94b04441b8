from case_support import expect_absent

expect_absent("out.tif")

from case_support import expect, expect_names

expect_names(".", ["x.tif", "y.tif"])
expect("x.tif", [[10, 11, 4], [30, 23, 8]])

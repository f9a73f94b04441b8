from case_support import expect, expect_names

expect_names(".", ["x.tif", "y.tif"])
expect("x.tif", [[9, 18], [27, 36]])

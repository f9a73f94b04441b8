from case_support import expect, expect_names

# Slice t: a/(t + 1).tif minus b/t.tif; a/3.tif is no output and stays.
expect_names("a", ["0.tif", "1.tif", "2.tif", "3.tif"])
expect("a/0.tif", [[10, 14]])
expect("a/1.tif", [[19, 22]])
expect("a/2.tif", [[28, 30]])
expect("a/3.tif", [[30, 34]])

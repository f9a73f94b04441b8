from case_support import expect, expect_names

# Only s1 is placed.
expect_names("out", ["0.tif"])
expect("out/0.tif", [[5]])

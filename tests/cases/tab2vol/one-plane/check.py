from case_support import expect, expect_names

expect("out/0.tif", [[128]])
expect_names("out", ['0.tif'])

from case_support import expect_names

expect_names("out", [str(t).zfill(1) + ".tif" for t in range(10)])

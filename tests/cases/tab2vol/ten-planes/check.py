from case_support import expect_names

expect_names("out", [f'{z}.tif' for z in range(10)])

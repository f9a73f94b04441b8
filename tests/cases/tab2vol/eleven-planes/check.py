from case_support import expect_names

expect_names("out", [f'{z:02d}.tif' for z in range(11)])

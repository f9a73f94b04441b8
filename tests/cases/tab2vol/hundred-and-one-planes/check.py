from case_support import expect, expect_names

expect("out/000.tif", [[0]])
expect("out/050.tif", [[0]])
expect("out/100.tif", [[255]])
expect_names("out", [f'{z:03d}.tif' for z in range(101)])

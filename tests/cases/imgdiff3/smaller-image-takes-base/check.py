from case_support import expect

expect("out/0.tif", [[5] * 4] * 2)
expect("out/1.tif", [[106, 106, 100, 100], [100, 100, 100, 100]])

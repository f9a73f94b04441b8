from case_support import expect

expect("out/0.tif", [[0] * 4] * 3)
expect("out/1.tif", [[0] * 4] * 3)

from case_support import expect

expect("out/0.tif", [[3] * 4] * 4)
expect("out/1.tif", [[3, 3, 3, 3], [3, 7, 7, 3], [3, 7, 7, 3], [3, 3, 3, 3]])
expect("out/2.tif", [[3] * 4] * 4)

from case_support import expect

expect("out/0.tif", [[1, 2], [0, 0]])
expect("out/1.tif", [[0, 0], [4, 8]])

from case_support import expect

expect("out/0.tif", [[0, 65535], [45534, 7]])
expect("out/1.tif", [[1, 1], [1, 1]])

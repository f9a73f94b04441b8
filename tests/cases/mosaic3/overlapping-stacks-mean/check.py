from case_support import expect

expect("out/0.tif", [[10, 10, 0], [10, 10, 0]])
expect("out/1.tif", [[10, 15, 20], [10, 15, 20]])
expect("out/2.tif", [[0, 20, 20], [0, 20, 20]])

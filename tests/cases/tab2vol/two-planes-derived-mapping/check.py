from case_support import expect

expect("out/0.tif", [[0, 8192], [0, 0]])
expect("out/1.tif", [[0, 0], [24576, 57343]])

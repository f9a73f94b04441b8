from case_support import expect

expect("out.tif", [[1, 2], [3, 0], [0, 32771]])

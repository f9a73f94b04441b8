from case_support import expect

expect("out/0.tif", [[1, 2]])

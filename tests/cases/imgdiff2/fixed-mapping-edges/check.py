from case_support import expect

expect("out.tif", [[0, 0, 1, 2, 3, 3]])

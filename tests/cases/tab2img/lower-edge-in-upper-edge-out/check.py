from case_support import expect

expect("out.tif", [[1, 0], [0, 3]])

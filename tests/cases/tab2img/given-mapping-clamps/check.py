from case_support import expect

expect("out.tif", [[0, 0, 15, 15]])

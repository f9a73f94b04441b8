from case_support import expect

expect("out.tif", [[0, 255]])

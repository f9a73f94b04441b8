from case_support import expect

expect("out.tif", [[18, 0, 7]])

from case_support import expect

expect("out.tif", [[5]])

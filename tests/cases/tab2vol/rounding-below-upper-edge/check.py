from case_support import expect

expect("out/4.tif", [[7]])
expect("out/0.tif", [[0]])

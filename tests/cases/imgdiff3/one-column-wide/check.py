from case_support import expect

expect("out/0.tif", [[30]] * 3)
expect("out/1.tif", [[30]] * 3)

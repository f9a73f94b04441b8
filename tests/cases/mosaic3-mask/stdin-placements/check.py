from case_support import expect

expect("out/0.tif", [[0, 255, 0]])
expect("out/1.tif", [[0, 0, 255]])

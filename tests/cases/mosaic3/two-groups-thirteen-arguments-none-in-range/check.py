from case_support import expect

expect("out/0.tif", [[128, 153, 0, 255]])

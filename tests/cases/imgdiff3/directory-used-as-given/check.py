from case_support import expect

expect("out %d%s/0.tif", [[0] * 4] * 3)
expect("out %d%s/1.tif", [[0] * 4] * 3)

from case_support import expect

expect("out.tif", [[128, 128, 128, 128], [128, 0, 255, 128], [128, 128, 128, 128]])

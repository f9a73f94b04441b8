from case_support import expect

expect("out.tif", [[15, 5], [255, 255]])

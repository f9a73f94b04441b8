from case_support import expect

expect("out.tif", [[27, 0], [0, 0]])

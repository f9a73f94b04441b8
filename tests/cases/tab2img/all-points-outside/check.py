from case_support import expect

expect("out.tif", [[113, 113], [113, 113]])

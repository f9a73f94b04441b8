from case_support import expect

expect("out/0.tif", [[20] * 2] * 2)
expect("out/1.tif", [[29] * 2] * 2)
expect("out/2.tif", [[38] * 2] * 2)

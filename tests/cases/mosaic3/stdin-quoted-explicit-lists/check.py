from case_support import expect

expect("out/0.tif", [[1, 2]])
expect("out/1.tif", [[3, 4]])
expect("out/2.tif", [[3, 4]])
expect("out/3.tif", [[1, 2]])

from case_support import expect

# A position covered by one stack takes its value whatever its weight.
expect("out/0.tif", [[0, 1, 2], [3, 4, 255]])
expect("out/1.tif", [[9, 8, 7], [6, 5, 4]])

from case_support import expect

# Cell 0 holds 10, cell 1 holds 30 (the points that are not finite are left
# out, also of the ranges: x from -5 to 1, values from 10 to 30).
expect("out.tif", [[0, 255]])

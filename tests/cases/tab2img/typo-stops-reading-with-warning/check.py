from case_support import expect

# Only the point before the typo is used.
expect("out.tif", [[0, 0, 0]])

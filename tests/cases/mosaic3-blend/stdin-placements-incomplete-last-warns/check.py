from case_support import expect

# Columns 2 and 3: distances 2 and 1 to the first stack's border, 1 and 2 to
# the second's: (20 + 30) / 3 and (10 + 60) / 3.
expect("out/0.tif", [[10, 10, 17, 23, 30, 30]])

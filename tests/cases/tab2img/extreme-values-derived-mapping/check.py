from case_support import expect

# The step (largest - smallest) / 255 is computed without overflow, and so
# is the code of a value whose distance from the base exceeds the largest
# double.
expect("out.tif", [[0, 135, 234, 255]])

from case_support import expect

# Values from minus to plus the largest double: the step is computed without
# overflow, and so is the code of a value whose distance from the base
# exceeds the largest double.
expect("out.tif", [[0, 34590, 65535]])

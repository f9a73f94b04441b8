from case_support import expect

# With one bit the step would exceed the largest double and is held there.
expect("out.tif", [[0, 1, 1]])

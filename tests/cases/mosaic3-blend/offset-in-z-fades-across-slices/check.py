from case_support import expect, expect_names

# Slice 2: the first stack's image 2 (distance 2 to its last slice) and the
# second's image 0 (distance 1): (2 * 10 + 20) / 3; slice 3: (10 + 2 * 20) / 3.
expect_names("out", ["0.tif", "1.tif", "2.tif", "3.tif", "4.tif", "5.tif"])
for name, value in (("0", 10), ("1", 10), ("2", 13), ("3", 17), ("4", 20), ("5", 20)):
    expect(f"out/{name}.tif", [[value, value]])

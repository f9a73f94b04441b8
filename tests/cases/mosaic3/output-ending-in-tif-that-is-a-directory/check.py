from case_support import expect, expect_names

expect_names("out.tif", ["0.tif", "1.tif", "2.tif"])
for t in range(3):
    expect(f"out.tif/{t}.tif", [[t, 2 * t]])

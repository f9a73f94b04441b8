from case_support import expect, expect_names

expect_names("a", ["0.tif", "1.tif", "2.tif", "3.tif"])
for k in range(4):
    expect(f"a/{k}.tif", [[10 * (k + 1), 10 * (k + 1) + 4]])

from case_support import expect, expect_names

expect_names("ipa", ["0.tif", "1.tif", "2.tif"])
for k in range(3):
    expect(f"ipa/{k}.tif", [[k, 10 + k], [20 + k, 100 + k]])

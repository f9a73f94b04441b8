from case_support import expect, expect_names

# Refused before anything was written: ipa is as it was.
expect_names("ipa", ["0.tif", "1.tif", "2.tif", "3.tif"])
for k in range(4):
    expect(f"ipa/{k}.tif", [[10 * (k + 1)] * 2] * 2)

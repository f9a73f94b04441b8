from case_support import expect, expect_names

expect_names("out", [str(t).zfill(2) + ".tif" for t in range(12)])
for t in range(12):
    expect("out/" + str(t).zfill(2) + ".tif", [[t]])

from case_support import expect, expect_names

expect_names("out", [str(t).zfill(1) + ".tif" for t in range(1)])
for t in range(1):
    expect("out/" + str(t).zfill(1) + ".tif", [[t]])

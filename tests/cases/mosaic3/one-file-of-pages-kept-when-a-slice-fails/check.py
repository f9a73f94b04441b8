# No report line (the lines of a file of pages follow the file), the earlier
# file in place and no temporary file beside it.
from case_support import expect_names

with open("out.tif", "rb") as f:
    if f.read() != b"earlier result":
        raise SystemExit("out.tif was replaced")
expect_names(".", ["out.tif", "s"])

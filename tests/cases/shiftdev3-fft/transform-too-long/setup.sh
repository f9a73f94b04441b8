# An image header claiming a width of 2^30: the x transform would need more
# than 2^30 elements. Only the header exists; nothing is ever allocated.
mkdir one two
"$PYTHON" "$(dirname "$0")/../../../fixtures/header_only_tiff.py" one/wide.tif 1073741824 1
"$PYTHON" "$(dirname "$0")/../../../fixtures/header_only_tiff.py" two/dot.tif 1 1

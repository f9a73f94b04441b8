"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/a.tif 3x2 1,2,3,4,5,6 s1/b.tif 2x1 7,8 s2/c.tif 1x1 1
mkdir tmp

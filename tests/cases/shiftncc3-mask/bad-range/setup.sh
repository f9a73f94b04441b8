"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/a.tif 4x3 1,5,2,8,3,9,4,1,7,2,6,3 s1/b.tif 4x3 2,2,9,1,5,7,3,8,1,4,6,2 s2/a.tif 2x2 9,3,4,6 s2/b.tif 2x2 7,1,6,4

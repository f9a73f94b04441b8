"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/a.tif 2x2 1,2,3,4 s1/b.tif 2x2 5,6,7,8

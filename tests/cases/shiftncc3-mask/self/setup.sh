"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/a.tif 3x2 0,1,2,0,3,4 s1/b.tif 3x2 5,0,2,7,1,0

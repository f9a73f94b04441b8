"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/000.tif 2x2 1,2,3,4 s1/001.tif 2x2 5,6,7,8 s2/000.tif 1x1 2
mkdir tmp

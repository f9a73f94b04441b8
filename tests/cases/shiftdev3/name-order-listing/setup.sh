"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/1.tif 1x1 1 s1/2.tif 1x1 2 s1/10.tif 1x1 3

"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/a.tif 2x1 1,2 s2/a.tif 2x1 2,2

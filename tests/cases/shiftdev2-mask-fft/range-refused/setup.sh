"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" a.tif 2x2 1,2,3,4

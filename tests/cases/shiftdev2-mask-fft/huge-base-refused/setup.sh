"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" a.tif 3x2 1,0,2,3,4,0

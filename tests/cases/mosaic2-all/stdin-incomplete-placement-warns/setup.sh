"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" a.tif 1x1 5 b.tif 1x1 7

"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" a.tif 1x1 2

"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/a.tif 1x1 1

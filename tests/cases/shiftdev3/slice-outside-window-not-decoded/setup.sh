"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/a.tif 1x1 4 s1/b.tif 1x1:compression=7 9 s2/c.tif 1x1 1

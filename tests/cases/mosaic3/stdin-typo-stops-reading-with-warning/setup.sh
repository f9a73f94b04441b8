"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/a.tif 1x1 5 s2/a.tif 1x1 7 s3/a.tif 1x1 9
mkdir out

"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" s1/a.tif 2x1 1,2 s2/a.tif 1x1 2
# A name file far larger than the address space: the copy of it in memory
# cannot grow.
truncate -s 1G names.txt
mkdir out

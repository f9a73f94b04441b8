# The second stack is the part of the first beginning at image 1, row 2 and
# column 3; the range around that displacement, all positive.
mkdir one two
"$PYTHON" -c "
import numpy, tifffile
values = ((numpy.arange(4 * 6 * 7) * 37) % 200).reshape(4, 6, 7).astype(numpy.uint8)
for z in range(4): tifffile.imwrite(f'one/{z}.tif', values[z])
for z in range(2): tifffile.imwrite(f'two/{z}.tif', values[1 + z, 2:5, 3:6])"

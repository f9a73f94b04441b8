# Stacks of sizes (10, 10, 5) and (4, 4, 2), range 0 0 0 0 0 0: the windows
# shrink to the overlap at displacement 0; the second stack is the first one's
# corner plus 1 in every sample, so the RMS deviation is 1.
mkdir one two
"$PYTHON" -c "
import numpy, tifffile
values = (numpy.arange(500) % 251).reshape(5, 10, 10).astype(numpy.uint8)
for z in range(5): tifffile.imwrite(f'one/{z}.tif', values[z])
for z in range(2): tifffile.imwrite(f'two/{z}.tif', values[z, :4, :4] + 1)"

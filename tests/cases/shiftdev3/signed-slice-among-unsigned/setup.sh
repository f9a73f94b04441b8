# The middle slice of s1 holds signed 16-bit samples: the stack is held as
# 32-bit floats, every sample exactly.
images="$(dirname "$0")/../../../fixtures/stacks/write_images.py"
"$PYTHON" "$images" s1/a.tif 2x1 1,2 s1/c.tif 2x1 3,4 s2/a.tif 2x1 1,2
"$PYTHON" -c "
import numpy, tifffile
tifffile.imwrite('s1/b.tif', numpy.array([[-3, 1]], numpy.int16), photometric='minisblack')"

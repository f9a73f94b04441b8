# A 3×2×2 stack compared with itself: (2·3-1)·(2·2-1)·(2·2-1) = 45 lines.
mkdir one
"$PYTHON" -c "
import numpy, tifffile
tifffile.imwrite('one/0.tif', numpy.array([[1, 5, 2], [7, 3, 0]], dtype=numpy.uint8))
tifffile.imwrite('one/1.tif', numpy.array([[4, 4, 9], [2, 8, 6]], dtype=numpy.uint16))"

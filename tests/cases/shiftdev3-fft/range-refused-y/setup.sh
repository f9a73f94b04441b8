mkdir one
"$PYTHON" -c "
import numpy, tifffile
tifffile.imwrite('one/a.tif', numpy.zeros((3, 4), dtype=numpy.uint8))"

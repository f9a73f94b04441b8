"$PYTHON" -c "
import numpy, tifffile
tifffile.imwrite('s16.tif', numpy.array([[-3, -1, 0, 1, 2, 100]], numpy.int16), photometric='minisblack')"

"$PYTHON" -c "
import numpy, tifffile
tifffile.imwrite('s16.tif', numpy.array([[-3, -1, 0, 1, 2, 100]], numpy.int16), photometric='minisblack')
tifffile.imwrite('f32.tif', numpy.array([[1.5, -2.25, 0.0, 1e6]], numpy.float32), photometric='minisblack')"

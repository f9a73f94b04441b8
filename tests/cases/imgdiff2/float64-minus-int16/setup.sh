"$PYTHON" -c "
import numpy as np, tifffile
tifffile.imwrite('a.tif', np.array([[0.25, 1.5, -3.75, 1e300], [2.0, -0.5, 6.125, 7.0],
                                    [10.5, 11.0, -12.25, 0.0]], np.float64),
                 photometric='minisblack')
tifffile.imwrite('b.tif', np.array([[-300, 4, 5], [32767, -32768, 0]], np.int16),
                 photometric='minisblack')"

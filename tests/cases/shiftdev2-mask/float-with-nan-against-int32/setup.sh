# i32.tif: 32-bit integers, some 0 (no data) and some beyond 16 bits;
# f32.tif: 32-bit floats with NaN and -0.0 (no data).
"$PYTHON" -c "
import numpy as np, tifffile
nan = float('nan')
tifffile.imwrite('i32.tif', np.array([[5, -70000, 0, 12, 3], [1, 2, 100000, 0, -4],
                                      [0, 7, 8, 9, 10], [6, 0, -1, 2, 70000]], np.int32),
                 photometric='minisblack')
tifffile.imwrite('f32.tif', np.array([[2.5, nan, -0.0], [1.25, 3.0, 4.0], [nan, 0.5, -6.0]],
                                     np.float32), photometric='minisblack')"

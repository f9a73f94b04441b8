# a.tif: two float32 pages of 3 × 2 with NaN, 0.0 and -0.0 among their
# samples; b.tif: one float64 page placed over their right column.
mkdir -p out
"$PYTHON" -c "
import numpy as np, tifffile
nan = float('nan')
tifffile.imwrite('a.tif', np.array([[[1.5, nan, 0.0], [-0.0, 2.0, 3.0]],
                                    [[nan, nan, -2.5], [0.0, 4.0, -0.0]]], np.float32),
                 photometric='minisblack')
tifffile.imwrite('b.tif', np.array([[nan], [5.0]], np.float64), photometric='minisblack')"

# a.tif: three float32 pages of 4 × 3 holding NaN, 0.0 and -0.0 (no data)
# among other values; b.tif: two float64 pages of 3 × 3, named in reverse
# order by names.txt with a mapping each.
"$PYTHON" -c "
import numpy as np, tifffile
nan = float('nan')
a = np.array([[[1.5, 0.0, 2.25, -3.0], [nan, 4.0, -0.0, 1.0], [2.0, 2.0, 8.5, nan]],
              [[0.5, 1.0, 1.5, 2.0], [-1.0, nan, 3.0, 0.0], [7.0, -0.0, 1.25, 6.0]],
              [[nan, nan, 1.0, 2.0], [3.0, 4.0, 5.0, 0.0], [0.0, -2.5, 3.5, 9.0]]], np.float32)
b = np.array([[[4.0, 0.0, 9.0], [nan, 10.0, 1.0], [3.0, -1.0, 0.0]],
              [[-0.0, 2.0, 1.5], [6.0, nan, 7.0], [2.0, 4.5, 1.0]]], np.float64)
tifffile.imwrite('a.tif', a, photometric='minisblack')
tifffile.imwrite('b.tif', b, photometric='minisblack')"
printf '1 0.5 2\n0 -1 0.25\n' > names.txt

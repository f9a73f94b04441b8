# a.tif: two float32 pages of 4 × 3; b/: two 32-bit integer images of
# different sizes, each with its mapping in b.txt.
"$PYTHON" -c "
import os, numpy as np, tifffile
a = np.array([[[0.25, 1.5, -2.0, 3.125], [4.0, 0.0, 5.5, -6.75], [7.0, 8.0, 9.0, 10.5]],
              [[1.0, 2.0, 3.0, 4.0], [-1.5, -2.5, 0.75, 100.0], [0.0, 0.0, 2.0, 2.0]]],
             np.float32)
tifffile.imwrite('a.tif', a, photometric='minisblack')
os.mkdir('b')
tifffile.imwrite('b/0.tif', np.array([[70000, -3, 4], [0, 8, -100000]], np.int32),
                 photometric='minisblack')
tifffile.imwrite('b/1.tif', np.array([[2, 4], [6, -8]], np.int32), photometric='minisblack')"
printf '0.tif 1 0.0001\n1.tif -3 2\n' > b.txt

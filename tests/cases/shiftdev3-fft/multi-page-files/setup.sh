/usr/bin/python3 - <<'EOF'
import numpy as np, tifffile
rng = np.random.default_rng(25)
volume = rng.integers(0, 4000, size=(8, 14, 18)).astype(np.uint16)
tifffile.imwrite("vol.tif", volume.astype(np.uint16), photometric="minisblack")
tifffile.imwrite("sub.tif", volume[2:6, 3:10, 4:13].astype(np.uint16), photometric="minisblack")
EOF

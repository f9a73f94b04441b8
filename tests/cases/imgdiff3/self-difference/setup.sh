# Makes the inputs of this case.
mkdir -p out
/usr/bin/python3 - <<'EOF'
import os
import numpy as np
import tifffile


def image(path, rows, dtype=np.uint8):
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    tifffile.imwrite(path, np.array(rows, dtype=dtype))


for k in range(2):
    image(f"s/{k}.tif", [[10 * x + y + k for x in range(4)] for y in range(3)])
EOF

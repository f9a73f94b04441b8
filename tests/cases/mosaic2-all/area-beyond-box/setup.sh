# Makes the inputs of this case.
/usr/bin/python3 - <<'EOF'
import os
import numpy as np
import tifffile


def image(path, rows, dtype=np.uint8):
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    tifffile.imwrite(path, np.array(rows, dtype=dtype))


image("a.tif", [[0, 4]])
image("b.tif", [[2]])
EOF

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


image("st/a.tif", [[1, 2]])
image("st/b.tif", [[3, 4]])
image("st/c.tif", [[9, 9]])
EOF

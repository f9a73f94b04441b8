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


image("a/big.tif", [[5] * 4] * 2)
image("a/small.tif", [[3, 3]])
image("b/0.tif", [[0] * 4] * 2)
image("b/1.tif", [[0] * 4] * 2)
with open("names.txt", "w") as f:
    f.write("big.tif\nsmall.tif 100 2\n")
EOF

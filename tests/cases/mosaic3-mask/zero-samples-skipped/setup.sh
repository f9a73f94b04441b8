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


image("s1/0.tif", [[0, 5, 0]])
image("s2/0.tif", [[0, 0, 7]])
with open("names.txt", "w") as f:
    f.write("0.tif 2 1\n")
EOF

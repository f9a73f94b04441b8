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


image("s/a.tif", [[0, 65535], [45534, 7]], np.uint16)
image("s/b.tif", [[1, 1], [1, 1]], np.uint16)
with open("names.txt", "w") as f:
    f.write("a.tif -5 0.25\nb.tif -5 0.25\n")
EOF

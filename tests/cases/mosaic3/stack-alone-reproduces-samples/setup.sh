# Makes the inputs of this case.
mkdir -p out
"$PYTHON" - <<'EOF'
import numpy as np

from case_support import write_image

write_image("s/a.tif", [[0, 65535], [45534, 7]], np.uint16)
write_image("s/b.tif", [[1, 1], [1, 1]], np.uint16)
with open("names.txt", "w") as f:
    f.write("a.tif -5 0.25\nb.tif -5 0.25\n")
EOF

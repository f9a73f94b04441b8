# Makes the inputs of this case: a 16-bit stack rewritten in place at 8 bits.
# Each slice reads only its own image before replacing it, so the run is
# allowed and right.
"$PYTHON" - <<'PY'
import numpy as np

from case_support import write_image

for k in range(3):
    write_image(f"ipa/{k}.tif", [[16 * k, 160 + 16 * k], [320 + 16 * k, 1600 + 16 * k]],
                dtype=np.uint16)
PY

# Two stacks of 4 x 4 x 3 one above the other: their boxes touch (a's last
# image is slice 2, b's first slice 3) but share no position, whatever the
# radius.
"$PYTHON" - <<'PY'
from case_support import write_image

for folder in ("a", "b"):
    for k in range(3):
        write_image(f"{folder}/{k}.tif", [[k] * 4] * 4)
PY

# out.tif is a directory: the stack goes into it, one file per slice.
mkdir -p out.tif
"$PYTHON" - <<'PY'
from case_support import write_image

for k in range(3):
    write_image(f"s/{k}.tif", [[k, 2 * k]])
PY

# Makes the inputs of this case: the first stack is listed in reverse, so
# output 0.tif would replace a/0.tif, which the last slice still reads.
"$PYTHON" - <<'PY'
from case_support import write_image

for k in range(4):
    write_image(f"a/{k}.tif", [[10 * (k + 1), 10 * (k + 1) + 4]])
    write_image(f"b/{k}.tif", [[k, 2 * k]])
PY

# Makes the inputs of this case: the output directory is the first stack's.
# Output slice t replaces a/t.tif, which only slice t - 1 read, so the run is
# allowed and right.
"$PYTHON" - <<'PY'
from case_support import write_image

for k in range(4):
    write_image(f"a/{k}.tif", [[10 * k, 10 * k + 4]])
    write_image(f"b/{k}.tif", [[k, 2 * k]])
PY

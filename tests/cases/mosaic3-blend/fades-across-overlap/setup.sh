# Two stacks of three 6 x 2 images, of 10 and of 20, the second placed 3 to
# the right: an overlap of three columns.
mkdir -p out
"$PYTHON" - <<'PY'
from case_support import write_image

for k in range(3):
    write_image(f"s1/{k}.tif", [[10] * 6] * 2)
    write_image(f"s2/{k}.tif", [[20] * 6] * 2)
PY

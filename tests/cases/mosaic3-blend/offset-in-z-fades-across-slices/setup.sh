# Two stacks of four 2 x 1 images, of 10 and of 20, the second two slices
# deeper.
mkdir -p out
"$PYTHON" - <<'PY'
from case_support import write_image

for k in range(4):
    write_image(f"s1/{k}.tif", [[10, 10]])
    write_image(f"s2/{k}.tif", [[20, 20]])
PY

# Three stacks: a of 8 x 6 x 3, b of 5 x 6 x 2 (its images listed by a
# quoted NBS), c of 4 x 4 x 1 far away.
"$PYTHON" - <<'PY'
from case_support import write_image

for k in range(3):
    write_image(f"a/{k}.tif", [[k] * 8] * 6)
for k in range(2):
    write_image(f"b/{k}.tif", [[k] * 5] * 6)
write_image("c/0.tif", [[1] * 4] * 4)
PY

"$PYTHON" - <<'PY'
from case_support import write_image

write_image("t0/a.tif", [[1, 2], [3, 4]])
with open("tiles.txt", "w") as f:
    f.write("t0 - 0 0 0\n")
PY

# 3000 one-image tiles at the same spot: every two of them overlap, 4,498,500
# pair lines (about 180 MB), more than the address space the case allows.
/usr/bin/python3 - <<'PY'
from case_support import write_image

write_image("t/0.tif", [[1, 2], [3, 4]])
with open("tiles.txt", "w") as f:
    f.write("t - 0 0 0\n" * 3000)
PY

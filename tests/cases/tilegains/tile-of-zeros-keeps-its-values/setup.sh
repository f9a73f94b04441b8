# Three tiles in a row, each overlapping the next in one column; the middle
# one holds only zeros.
mkdir -p names
"$PYTHON" - <<'PY'
from case_support import write_image

write_image("t0/a.tif", [[1, 5, 3], [4, 2, 6]])
write_image("t1/a.tif", [[0, 0, 0], [0, 0, 0]])
write_image("t2/a.tif", [[7, 1, 2], [5, 3, 9]])
with open("tiles.txt", "w") as f:
    f.write("t0 - 0 0 0\nt1 - 2 0 0\nt2 - 4 0 0\n")
PY

# Tile 0 alone; tiles 1 and 2 overlap each other far from it; tile 3 overlaps
# tile 2 with values that fall where tile 2's rise.
mkdir -p names
"$PYTHON" - <<'PY'
from case_support import write_image

write_image("t0/a.tif", [[1, 2], [3, 4]])
write_image("t1/a.tif", [[1, 2, 3], [4, 5, 6]])
write_image("t2/a.tif", [[3, 1, 9], [6, 2, 1]])
write_image("t3/a.tif", [[1, 9, 5], [8, 2, 5]])
with open("tiles.txt", "w") as f:
    f.write("t0 - 0 0 0\nt1 - 10 0 0\nt2 - 11 0 0\nt3 - 13 0 0\n")
PY

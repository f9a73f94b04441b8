# A tile listed from its directory (NBS -) whose image name holds a blank,
# which a name file cannot hold; the other tile's name file is not written
# either.
mkdir -p names
"$PYTHON" - <<'PY'
from case_support import write_image

write_image("t0/a.tif", [[1, 2], [3, 4]])
write_image("t1/a b.tif", [[1, 2], [3, 4]])
with open("tiles.txt", "w") as f:
    f.write("t0 - 0 0 0\nt1 - 5 5 5\n")
PY

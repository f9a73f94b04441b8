# Two tiles of two 4 x 3 images overlapping in two columns at their
# placement; the second holds twice the first's values plus 10 (the first's
# values from column 2 on, the same scene), with a name file mapping its
# samples (value = 10 + 2 × sample) as a camera of twice the gain would.
mkdir -p names
"$PYTHON" - <<'PY'
from case_support import write_image

scene = [[[3, 7, 1, 9, 4, 6], [8, 2, 5, 5, 0, 7], [1, 1, 9, 3, 6, 2]],
         [[4, 4, 2, 8, 1, 3], [6, 9, 0, 2, 7, 5], [3, 8, 6, 1, 2, 9]]]
for k, plane in enumerate(scene):
    write_image(f"a/{k}.tif", [row[:4] for row in plane])
    write_image(f"b/{k}.tif", [row[2:] for row in plane])
with open("b.txt", "w") as f:
    f.write("0.tif 10 2\n1.tif 10 2\n")
with open("tiles.txt", "w") as f:
    f.write("a - 0 0 0\nb b.txt 2 0 0\n")
PY

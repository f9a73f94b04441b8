# One stack of two 3 x 2 images with a name file giving each its mapping.
mkdir -p out
"$PYTHON" - <<'PY'
from case_support import write_image

write_image("s/a.tif", [[0, 1, 2], [3, 4, 255]])
write_image("s/b.tif", [[9, 8, 7], [6, 5, 4]])
with open("names.txt", "w") as f:
    f.write("a.tif 0 1\nb.tif 0 1\n")
PY

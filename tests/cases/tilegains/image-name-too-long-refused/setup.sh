# A tile whose one image is named, in an explicit list, by a path of 975
# characters below the tile's directory: too long for a name file line.
mkdir -p names
"$PYTHON" - <<'PY'
from case_support import write_image

name = "/".join(["dddd"] * 194) + "/a.tif"
write_image("t0/" + name, [[1, 2], [3, 4]])
with open("tiles.txt", "w") as f:
    f.write(f"t0 '-{name}' 0 0 0\n")
PY

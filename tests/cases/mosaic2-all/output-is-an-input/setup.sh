# Makes the inputs of this case: the output replaces the first placed image,
# which was read whole before.
"$PYTHON" - <<'PY'
from case_support import write_image

write_image("x.tif", [[10, 20], [30, 40]])
write_image("y.tif", [[2, 4], [6, 8]])
PY

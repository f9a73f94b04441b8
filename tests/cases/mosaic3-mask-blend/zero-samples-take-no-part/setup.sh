# Two stacks of one 4 x 1 image overlapping in two columns; in the overlap
# the first holds a 0 and the second a 0 and a value, beyond it the second
# holds a 0 that nothing else covers.
mkdir -p out
"$PYTHON" - <<'PY'
from case_support import write_image

write_image("s1/a.tif", [[10, 10, 0, 10]])
write_image("s2/a.tif", [[0, 40, 40, 0]])
PY

# Two stacks of one 4 x 1 image, the first listed in a quoted list.
mkdir -p out
"$PYTHON" - <<'PY'
from case_support import write_image

write_image("s1/a.tif", [[10, 10, 10, 10]])
write_image("s2/a.tif", [[30, 30, 30, 30]])
PY

"$PYTHON" - <<'PY'
from case_support import write_image

write_image("a/0.tif", [[1, 2], [3, 4]])
PY

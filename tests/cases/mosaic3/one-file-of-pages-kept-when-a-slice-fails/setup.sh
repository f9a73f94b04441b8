# s/2.tif ends 20 bytes early: its header reads, its samples do not.
# out.tif holds an earlier result, which the failed run must leave as it is.
printf 'earlier result' > out.tif
"$PYTHON" - <<'PY'
import os
from case_support import write_image

for k in range(4):
    write_image(f"s/{k}.tif", [[k] * 8] * 8)
os.truncate("s/2.tif", os.path.getsize("s/2.tif") - 20)
PY

# Makes the inputs of this case: the output directory ipa is also the second
# stack, placed one slice deeper, so writing slice 0 would replace ipa/0.tif
# before slice 1 reads it.
"$PYTHON" - <<'PY'
from case_support import write_image

for k in range(4):
    write_image(f"ipa/{k}.tif", [[10 * (k + 1)] * 2] * 2)
    write_image(f"ipb/{k}.tif", [[100 + k] * 2] * 2)
PY

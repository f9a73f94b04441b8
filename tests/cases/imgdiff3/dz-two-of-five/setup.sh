# Makes the inputs of this case.
mkdir -p out
"$PYTHON" - <<'EOF'
from case_support import write_image

for k in range(5):
    write_image(f"a/{k}.tif", [[10 * k] * 2] * 2)
    write_image(f"b/{k}.tif", [[k] * 2] * 2)
EOF

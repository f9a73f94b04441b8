# Makes the inputs of this case.
"$PYTHON" - <<'EOF'
from case_support import write_image

for k in range(2):
    write_image(f"s/{k}.tif", [[10 * x + y + k for x in range(4)] for y in range(3)])
EOF

# Makes the inputs of this case.
"$PYTHON" - <<'EOF'
from case_support import write_image

write_image("a.tif", [[10 * x + y for x in range(3)] for y in range(2)])
EOF

# Makes the inputs of this case.
"$PYTHON" - <<'EOF'
from case_support import write_image

for k in range(2):
    write_image(f"s1/{k}.tif", [[10, 10], [10, 10]])
    write_image(f"s2/{k}.tif", [[20, 20], [20, 20]])
EOF

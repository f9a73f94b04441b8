# Makes the inputs of this case.
mkdir -p out
"$PYTHON" - <<'EOF'
from case_support import write_image

for k in range(1):
    write_image(f"s/{k}.tif", [[k]])
EOF

# Makes the inputs of this case.
mkdir -p out
"$PYTHON" - <<'EOF'
from case_support import write_image

write_image("s/0.tif", [[7, 7], [7, 7]])
EOF

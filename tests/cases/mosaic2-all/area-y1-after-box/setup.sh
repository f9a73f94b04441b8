# Makes the inputs of this case.
"$PYTHON" - <<'EOF'
from case_support import write_image

write_image("a.tif", [[0, 4]])
write_image("b.tif", [[2]])
EOF

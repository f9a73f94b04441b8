# Makes the inputs of this case.
"$PYTHON" - <<'EOF'
from case_support import write_image

write_image("a.tif", [[9, 10, 11, 13, 16, 17]])
write_image("b.tif", [[0, 0, 0, 0, 0, 0]])
EOF

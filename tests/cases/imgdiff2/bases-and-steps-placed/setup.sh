# Makes the inputs of this case.
"$PYTHON" - <<'EOF'
from case_support import write_image

write_image("a.tif", [[0, 1, 2], [5, 6, 7]])
write_image("b.tif", [[9, 9], [4, 0]])
EOF

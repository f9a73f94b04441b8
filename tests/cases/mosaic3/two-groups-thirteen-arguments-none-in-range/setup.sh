# Makes the inputs of this case.
mkdir -p out
"$PYTHON" - <<'EOF'
from case_support import write_image

write_image("s1/0.tif", [[10, 12]])
write_image("s2/0.tif", [[20]])
EOF

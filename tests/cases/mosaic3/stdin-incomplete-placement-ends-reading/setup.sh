# Makes the inputs of this case.
mkdir -p out
/usr/bin/python3 - <<'EOF'
from case_support import write_image

write_image("st/a.tif", [[1, 2]])
EOF

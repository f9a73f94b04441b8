# Makes the inputs of this case.
mkdir -p out
"$PYTHON" - <<'EOF'
from case_support import write_image

write_image("a/0.tif", [[0, 1, 2]])
write_image("b/0.tif", [[0, 0, 0]])
with open("names.txt", "w") as f:
    f.write("0.tif 0 0.5\n")
EOF

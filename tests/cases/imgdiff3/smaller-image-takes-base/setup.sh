# Makes the inputs of this case.
mkdir -p out
"$PYTHON" - <<'EOF'
from case_support import write_image

write_image("a/big.tif", [[5] * 4] * 2)
write_image("a/small.tif", [[3, 3]])
write_image("b/0.tif", [[0] * 4] * 2)
write_image("b/1.tif", [[0] * 4] * 2)
with open("names.txt", "w") as f:
    f.write("big.tif\nsmall.tif 100 2\n")
EOF

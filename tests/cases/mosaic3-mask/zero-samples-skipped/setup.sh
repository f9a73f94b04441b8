# Makes the inputs of this case.
mkdir -p out
"$PYTHON" - <<'EOF'
from case_support import write_image

write_image("s1/0.tif", [[0, 5, 0]])
write_image("s2/0.tif", [[0, 0, 7]])
with open("names.txt", "w") as f:
    f.write("0.tif 2 1\n")
EOF

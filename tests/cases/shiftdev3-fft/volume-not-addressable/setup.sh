# Image headers claiming 2^29 × 2^29 samples, range 0: transform lengths of
# 2^30 on x and y, a volume of 2^65 bytes that no address can reach.
mkdir one
"$PYTHON" "$(dirname "$0")/../../../fixtures/header_only_tiff.py" one/huge.tif 536870912 536870912

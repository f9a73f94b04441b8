"$PYTHON" "$(dirname "$0")/../../../fixtures/header_only_tiff.py" big.tif 60000 60000

"$PYTHON" "$(dirname "$0")/../../../fixtures/tiff/write_volume.py" float32

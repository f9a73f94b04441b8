# vol.tif and sub.tif: the volumes of write_volume.py as signed 16-bit
# integers, one file of pages each.
"$PYTHON" "$(dirname "$0")/../../../fixtures/tiff/write_volume.py" int16

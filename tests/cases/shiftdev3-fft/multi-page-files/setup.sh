/usr/bin/python3 "$(dirname "$0")/../../../fixtures/tiff/write_volume.py" uint16

# vol.tif: the 16-bit volume of write_volume.py as one file of 8 pages
# (uncompressed, as tifffile writes it); vol.npy: its samples.
"$PYTHON" "$(dirname "$0")/../../../fixtures/tiff/write_volume.py" uint16
"$PYTHON" -c "
import numpy, tifffile
numpy.save('vol.npy', tifffile.imread('vol.tif'))"

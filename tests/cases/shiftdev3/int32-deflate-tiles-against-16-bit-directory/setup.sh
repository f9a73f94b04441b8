# vol.tif: the volume of write_volume.py as 32-bit integers in Deflate
# tiles; sub/: the pages of its sub.tif as 16-bit images of a directory,
# held as doubles beside the volume.
"$PYTHON" "$(dirname "$0")/../../../fixtures/tiff/write_volume.py" int32 deflate-tiles
"$PYTHON" -c "
import os, numpy, tifffile
os.mkdir('sub')
for z, page in enumerate(tifffile.imread('sub.tif').astype(numpy.uint16)):
    tifffile.imwrite('sub/%d.tif' % z, page, photometric='minisblack')"

# Two one-image stacks of 1×1 images with samples 7 and 3.
mkdir one two
"$PYTHON" -c "
import numpy, tifffile
tifffile.imwrite('one/a.tif', numpy.array([[7]], dtype=numpy.uint8))
tifffile.imwrite('two/b.tif', numpy.array([[3]], dtype=numpy.uint8))"

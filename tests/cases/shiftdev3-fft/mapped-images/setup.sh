# Images of different sizes in one stack, each with its own base and step from
# a name file; the smaller image takes its base beyond its width and height.
mkdir one two
"$PYTHON" -c "
import numpy, tifffile
tifffile.imwrite('one/big.tif', numpy.array([[1, 2, 3], [4, 5, 6]], dtype=numpy.uint8))
tifffile.imwrite('one/small.tif', numpy.array([[9]], dtype=numpy.uint8))
tifffile.imwrite('two/x.tif', numpy.array([[2, 0], [1, 3]], dtype=numpy.uint16))"
printf 'big.tif 10 0.5\nsmall.tif -2 2\n' > names.txt

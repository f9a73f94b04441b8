# Every sample holds data: the pair counts are the overlaps (shiftdev3-fft's way).
"$PYTHON" "$(dirname "$0")/../../../fixtures/stacks/write_images.py" \
  s1/a.tif 4x3 9,4,7,1,3,8,2,6,5,11,10,12 s1/b.tif 4x3 2,7,1,8,2,8,1,8,2,8,4,5 \
  s2/a.tif 3x2 4,7,1,3,8,3 s2/b.tif 3x2 7,2,6,5,10,12

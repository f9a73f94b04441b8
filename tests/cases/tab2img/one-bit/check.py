from case_support import plain_image

image = plain_image("out.tif")
assert image.photometric == 0 and image.bits == 1, (image.photometric, image.bits)
assert image.data == bytes([0b01101101, 0b10000000]), image.data

cp "$(dirname "$0")/../../../fixtures/tiff/gray-8b-lzw-two-images.tif" two.tif

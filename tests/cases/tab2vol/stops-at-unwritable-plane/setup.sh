mkdir -p out/1.tif

# The composite would replace the images of tile 1.
/usr/bin/python3 -c "import stitch_scene; stitch_scene.write_case(\".\")"

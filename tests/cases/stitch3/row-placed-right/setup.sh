# Three tiles in a row up to 1 voxel off, RADIUS 3: every tile placed right.
/usr/bin/python3 -c "import stitch_scene; stitch_scene.write_case(\".\")"

# Three tiles in a row; tile 2 lies 5 voxels beyond where tile 1 says, more than
# RADIUS 2: its pair finds its best displacement on the edge of the range and
# is left out, and tile 2 stays at its recorded offset (the brightness as
# recorded: tilegains would equalise tile 2 over an overlap that does not match).
/usr/bin/python3 -c "import stitch_scene; stitch_scene.write_case(\".\", [(0, 0, 0), (15, 1, 0), (36, 0, 1)])"

# Two tiles and an output directory: the step must be refused before any search.
/usr/bin/python3 -c "import stitch_scene; stitch_scene.write_case(\".\")"

# The second placement lacks its z offset: named in the file the user gave.
/usr/bin/python3 -c "import stitch_scene; stitch_scene.write_case(\".\")"
sed -i "2s/ 0$//" tiles.txt

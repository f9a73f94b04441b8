import os
import subprocess

import tifffile

run = subprocess.run(['tiffcp', '-c', 'none', 'out.tif', 'plain.tif'], capture_output=True)
assert run.returncode == 0 and run.stderr == b'', run.stderr
page = tifffile.TiffFile('plain.tif').pages[0]
assert page.photometric == 0 and page.bitspersample == 1
with open('plain.tif', 'rb') as f:
    f.seek(page.dataoffsets[0])
    data = f.read(page.databytecounts[0])
assert data == bytes([0b01101101, 0b10000000]), data

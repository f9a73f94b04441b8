import os
import subprocess

import tifffile

assert sorted(os.listdir('out')) == [f'{z:02d}.tif' for z in range(11)], os.listdir('out')

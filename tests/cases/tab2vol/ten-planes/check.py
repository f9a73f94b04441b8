import os
import subprocess

import tifffile

assert sorted(os.listdir('out')) == [f'{z}.tif' for z in range(10)], os.listdir('out')

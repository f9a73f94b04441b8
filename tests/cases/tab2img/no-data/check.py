import os
import subprocess

import tifffile

assert not os.path.exists('out.tif')

# The inputs of shiftdev2-mask's case of the same name: the lines must be
# the same.
bash "$(dirname "$0")/../../shiftdev2-mask/float-with-nan-against-int32/setup.sh"

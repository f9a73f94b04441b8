mkdir t

mkdir t1 t2

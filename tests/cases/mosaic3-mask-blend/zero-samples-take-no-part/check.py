from case_support import expect

# Column 2: the first stack's 0 takes no part, the second's 0 takes none
# either: only zeros, so none (255). Column 3: the first stack's 10 (weight
# 1) and the second's 40 (weight 2): 30. Column 5: only a 0, none.
expect("out/0.tif", [[10, 10, 255, 30, 40, 255]])

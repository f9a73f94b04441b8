from case_support import expect

# Across the overlap the first stack's distances to its border are 3, 2, 1
# and the second's 1, 2, 3 (their row and slice distances alike): 12.5, 15
# and 17.5, stored as twice the value.
for k in range(3):
    expect(f"out/{k}.tif", [[20, 20, 20, 25, 30, 35, 40, 40, 40]] * 2)

printf '100000000\n1 2\n' > a.txt; printf '1\n1\n' > b.txt

mkdir %s%n

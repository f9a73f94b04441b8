from case_support import expect

expect("%s%n/0.tif", [[128]])

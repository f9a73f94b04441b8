from case_support import expect_names

expect_names("names", [])

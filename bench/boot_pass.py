# The trivial boot script of the start-up benchmark; the zipapp peer runs
# this same file as its __main__.py.
pass

# The trivial boot script with the exit's upload turned off: the start-up
# without the request that every exit otherwise makes.
import stub

stub.set_upload_logs(0)

# The trivial boot script with the exit's upload turned off and its log kept:
# the exit that makes its log durable, as every uploading exit now does, and
# starts no sender.
import stub

stub.set_upload_logs(0)
stub.set_keep_logs(1)

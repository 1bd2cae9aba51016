// An image that only carries a resource fixture, for the tests that read a
// file's version block.
int main() { return 0; }

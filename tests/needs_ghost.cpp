// A method library that depends on libghost.so, for the test of a missing dependency.
int ghostValue();
int ghostNeeded = ghostValue();

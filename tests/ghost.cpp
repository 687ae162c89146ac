// A library that another test library depends on; the test takes it away.
int ghostValue() {
    return 42;
}

// The program that owns the test binaries' precompiled header
// (kbo_test_pch in KboModule.cmake); it does nothing.
int main() { return 0; }

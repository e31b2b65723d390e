// A library with two exports and one hidden function, loaded by the Xlib
// tests the way the product loads its run-time libraries.

extern "C" __attribute__((visibility("default"))) int xplTestLibAdd(int a, int b) { return a + b; }

// Counts calls, so a test can tell that two loads share one copy.
extern "C" __attribute__((visibility("default"))) int xplTestLibNextCount()
{
    static int count = 0;
    return ++count;
}

// Not exported: resolving it must fail.
extern "C" int xplTestLibHidden() { return 7; }

// A shared library that exports nothing of the module contract.
extern "C" __attribute__((visibility("default"))) int PlainLibraryFunction() { return 42; }

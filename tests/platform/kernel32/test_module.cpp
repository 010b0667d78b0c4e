// A small loadable library for the library tests.
extern "C" int KsModuleAnswer() { return 42; }
extern "C" int KsModuleTwice(int v) { return 2 * v; }

// A runtime with one call, for the loader's tests.
extern "C" __attribute__((visibility("default"))) int rtload_sample_answer(void) { return 42; }

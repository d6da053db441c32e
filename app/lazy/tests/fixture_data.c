// A library the lazy-linking test takes a variable from, so it is loaded at start.
int lazy_data_value = 42;

int lazy_data_twice(void) { return 2 * lazy_data_value; }

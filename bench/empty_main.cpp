// A program that does nothing: its start is the dynamic loader's work alone.
int main() { return 0; }

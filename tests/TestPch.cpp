// The program whose precompiled GoogleTest headers every test program reuses.
int main() { return 0; }

// A child program for the command runner's tests; what it does is chosen by its arguments.
#include <cstdio>

int main() { return 0; }

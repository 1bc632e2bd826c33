// The yardstick for start-up: a C++ program that prints one line.
#include <unistd.h>

int main() {
  const char line[] = "Zandrel K8s Agent v1.0.0\n";
  return write(1, line, sizeof line - 1) < 0;
}

// The smallest program of the same toolchain and flags that prints a line.
#include <cstdio>

int main() {
  std::puts("Driver version: 53741");
  return 0;
}

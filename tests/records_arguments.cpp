// Stands in for schtasks in the README's install commands: it prints each
// argument it receives, as the C runtime splits its command line, one per
// line after "argument ", so that a test reads the task's action exactly as
// Task Scheduler would store it.
#include <cstdio>

int main(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    std::printf("argument %s\n", argv[index]);
  }
  return 0;
}

// gpu-power-mode: puts every NVIDIA GPU into the fixed PowerMizer setting.
// It reads no arguments, environment or files, and always exits with 0.
#include "tool/power_mode_run.h"

int main() { return runPowerMode(); }

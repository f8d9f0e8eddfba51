// placeholder
#include "driver/run.h"
int run(int, char**) { return 0; }

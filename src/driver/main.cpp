// main.cpp -- entry point of quilmera.
#include "driver/run.h"

int main(int argc, char** argv) { return run(argc, argv); }

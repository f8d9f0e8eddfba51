// main.cpp -- entry point of quilmera.
#include "driver/run.h"

int main(int argc, char** argv) { return quilmera::run(argc, argv); }

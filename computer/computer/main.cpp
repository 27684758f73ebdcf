#include "computer/computer/computer_main.h"

int main(int argc, char** argv) { return velmiro::computer::ComputerMain::main(argc, argv); }

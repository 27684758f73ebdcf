#include "app/main/app_delegate.h"

int main(int argc, char** argv) { return velmiro::OrvanesMacMain::main(argc, argv); }

// vellmar: the desktop control centre's entry point.
#include "app/entry.h"

int main(int argc, char** argv) { return vellmar::app::run_application(argc, argv); }

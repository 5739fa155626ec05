#include "cli/app.h"

int main(int argc, char** argv) { return tq::cli::run(argc, argv); }

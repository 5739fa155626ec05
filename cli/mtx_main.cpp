// tqmtx: the mtx command line over the tqchanger driver.
#include "cli/mtx.h"

int main(int argc, char** argv) {
  return tq::cli::mtx::run(std::vector<std::string>(argv + 1, argv + argc), tq::cli::GlobalOptions{}, false);
}

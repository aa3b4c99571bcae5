/*
 * Passes arguments and standard streams to RunCedev, returning its code.
 */
#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
  return cedev::RunCedev(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                         std::cerr);
}

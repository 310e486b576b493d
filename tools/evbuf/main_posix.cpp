/*
 * Passes the arguments, minus the program name, to EvbufRun.
 */
#include <iostream>

#include "evbuf.h"

int main(int argc, char** argv) {
  return nc::EvbufRun(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

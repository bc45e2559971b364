#include <csignal>

#include "reference_host/app/host_program.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with an error the program reports, like any other
  // failed write, instead of the signal ending it without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  return runHost(argc, argv);
}

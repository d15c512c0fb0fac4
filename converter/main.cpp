// tavrion: converts the data logger's MDF files into MDF 4.11 bus-logging files.
#include "program.h"

int main(int argc, char** argv) {
  return programMain(argc, argv);
}

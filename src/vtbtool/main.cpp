#include <string>
#include <vector>

#include "vtbtool/vtbtool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tramo::runVtbtool(args, stdout, stderr);
}

#include <iostream>

#include "tools/tipstrove-cli/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return cli::Main(args, std::cout, std::cerr);
}

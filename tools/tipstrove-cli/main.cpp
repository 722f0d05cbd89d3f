/*
 * Passes the arguments after the program name, both standard streams and terminal facts for
 * descriptors 1 and 2 to cli::Main; its result is the exit status.
 */
#include <iostream>

#include "platform/terminal.h"
#include "tools/tipstrove-cli/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    cli::CliContext context;
    context.outIsTerminal = platform::IsTerminal(1);
    context.errIsTerminal = platform::IsTerminal(2);
    context.terminalColumns = platform::TerminalColumns(2);
    return cli::Main(args, std::cout, std::cerr, context);
}

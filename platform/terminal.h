// The terminal a program's standard streams may be attached to.
#pragma once

namespace platform {

// Whether the file descriptor (1 standard output, 2 standard error) is a terminal.
bool IsTerminal(int fd);
// Columns of the terminal on the descriptor; 80 when it does not say.
int TerminalColumns(int fd);

}  // namespace platform

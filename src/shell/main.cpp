// Kelvara takes no command line: everything happens in its window.
#include "shell/shell.h"

int main() { return RunKelvara(); }
